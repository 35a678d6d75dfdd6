// A scripted key feed: keys typed on the board's clock, for tests and demonstrations.
//
// The script is text typed as it stands (UTF-8), with:
//   \n or \r  Enter        \t  Tab        \e  Esc        \\  \        \{  {
//   {up} {down} {left} {right} {home} {end} {ins} {del} {pgup} {pgdn} {esc} {bs}
//   {f1} ... {f12}          function keys
//   {ctrl-X}                Ctrl with the letter X
//   {mouse DX DY [left]}    the mouse moved DX columns and DY rows (from column 1,
//                           row 1 at the start), then the left button clicked there
//   {wait 250ms} {wait 2s}  a pause on the board's clock before the keys that follow
//   {wait "TEXT" 10s}       the keys that follow wait until TEXT (UTF-8; \" and \\
//                           inside) appears in the console's output after the keys
//                           before; past the time on the board's clock the run fails
//   {snap NAME}             when the firmware next waits for a key, the grid is written
//                           beside the screen dump as NAME; the keys that follow wait
// Anything else in braces is an error.
#pragma once

#include <Uefi.h>

#include <optional>
#include <string>
#include <vector>

namespace Host {

struct KeyScriptStep {
  UINT64 DelayTicks = 0;   // 100 ns units after the previous step; with WaitText, the limit
  std::string Bytes;       // as a terminal would send them
  std::u16string WaitText; // typed once this has appeared in the output since the last step
  std::string Snap;        // typed once the grid was written as this file at a wait for a key
  bool operator==(const KeyScriptStep &) const = default;
};

// The steps of a script, or nullopt with Error set.
std::optional<std::vector<KeyScriptStep>> ParseKeyScript(const std::string &Script, std::string &Error);

} // namespace Host
