#!/usr/bin/env bash
# The format check on a scratch repository: a change that adds or edits a badly
# formatted C++ file fails, naming it; the same change formatted passes; a badly
# formatted file the change does not touch is not looked at.
set -uo pipefail
check="$1"
style="$2"
repo=$(mktemp -d)
trap 'rm -rf "$repo"' EXIT
fail() { echo "FAIL: $1"; echo "--- output:"; echo "$out"; exit 1; }
cd "$repo"
git init -q . && git config user.email test@localhost && git config user.name test
mkdir .ci && cp "$check" .ci/format-check && cp "$style" .clang-format
printf 'int   Old (  ) { return 1; }\n' >Old.cpp
printf 'int Kept();\n' >Kept.h
git add -A && git commit -qm first
out=$(bash .ci/format-check 2>&1) || fail "a repository without a parent commit failed"
grep -q "no commit HEAD~1" <<<"$out" || fail "no word of the missing parent"
printf 'int   New (  ) { return 2; }\n' >New.cpp
git add -A && git commit -qm second
out=$(bash .ci/format-check 2>&1) && fail "a badly formatted new file passed"
grep -q "New.cpp" <<<"$out" || fail "the badly formatted file is not named"
grep -q "Old.cpp" <<<"$out" && fail "a file the change did not touch was checked"
clang-format -i New.cpp
out=$(bash .ci/format-check 2>&1) || fail "the formatted change failed"
grep -q "1 changed C++ files are formatted" <<<"$out" || fail "no count of the files checked"
printf 'int Kept( );\n' >Kept.h
out=$(bash .ci/format-check 2>&1) && fail "an edit of the working tree that breaks the format passed"
grep -q "Kept.h" <<<"$out" || fail "the edited file is not named"
echo ok
