// Fuzz target: any bytes (two per character) as a configuration string of the routing
// service: split into sections, each header and its OFFSET/WIDTH/VALUE blocks parsed.
// Every index reported points into the text and what is accepted is consistent.
#include "ConfigString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Require(bool Condition)
{
  if (!Condition) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  std::u16string Chars(Size / 2, u'\0');
  std::memcpy(Chars.data(), Data, Chars.size() * 2);
  const Host::Config::Text S(Chars);
  for (const Host::Config::Section &Part : Host::Config::SplitSections(S)) {
    Require(Part.Start <= Part.End && Part.End <= S.size());
    const Host::Config::Text Piece = S.substr(Part.Start, Part.End - Part.Start);
    Host::Config::Header Header;
    const Host::Config::Failure Failed = Host::Config::ParseHeader(Piece, Header);
    if (Failed) {
      Require(Failed.At <= Piece.size());
      continue;
    }
    Require(Header.End <= Piece.size());
    for (bool WithValue : {false, true}) {
      std::vector<Host::Config::Block> Blocks;
      const Host::Config::Failure BlockFailed = Host::Config::ParseBlocks(Piece, Header.End, WithValue, Blocks);
      Require(!BlockFailed || BlockFailed.At <= Piece.size());
      for (const Host::Config::Block &Block : Blocks) {
        Require(Block.At < Block.End && Block.End <= Piece.size());
        Require(WithValue || Block.Value.empty());
        if (WithValue) {
          // The value's digits lie in the text, before the block's end.
          Require(Block.Value.empty() || (Block.Value.data() >= Piece.data() &&
                                          Block.Value.data() + Block.Value.size() <= Piece.data() + Block.End));
        }
      }
    }
  }
  return 0;
}
