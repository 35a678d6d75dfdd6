// Rings of test entries linked directly, without the list routines under test.
#pragma once

#include <Library/BaseLib.h>

#include <string>
#include <vector>

namespace Host::Test {

class TestRing {
public:
  explicit TestRing(size_t Capacity) : Entries_(Capacity) { Link(0); }

  LIST_LINK *Head() { return &Head_; }
  LIST_LINK *Entry(size_t Index) { return &Entries_[Index]; }

  // The head followed by the first Count entries, in index order.
  void Link(size_t Count)
  {
    LIST_LINK *Previous = &Head_;
    for (size_t Index = 0; Index < Count; Index++) {
      Previous->ForwardLink = &Entries_[Index];
      Entries_[Index].BackLink = Previous;
      Previous = &Entries_[Index];
    }
    Previous->ForwardLink = &Head_;
    Head_.BackLink = Previous;
  }

  // The entries' indexes walking forwards, checked against the backward links; "!" marks
  // a broken link, "?" a pointer that is not one of ours.
  std::string Order()
  {
    std::string Text;
    const LIST_LINK *Node = &Head_;
    for (size_t Steps = 0; Steps <= Entries_.size(); Steps++) {
      const LIST_LINK *Next = Node->ForwardLink;
      if (Next->BackLink != Node) {
        return Text + "!";
      }
      if (Next == &Head_) {
        return Text;
      }
      if (Next < Entries_.data() || Next >= Entries_.data() + Entries_.size()) {
        return Text + "?";
      }
      Text += std::to_string(Next - Entries_.data());
      Node = Next;
    }
    return Text + "...";
  }

private:
  LIST_LINK Head_{};
  std::vector<LIST_LINK> Entries_;
};

} // namespace Host::Test
