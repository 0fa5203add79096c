// The start-up sweep of what a crash left behind in the application-data
// folder: files that no row names and nothing would ever remove. It runs
// before the first command, and only when no other instance has the folder
// open (see lib/instance_lock.hpp): another instance's files of a scan, an
// upload or an export still running look just the same.
//
// Removed: the temporary upload_{name} and {id}_tmp.docx at the top of the
// folder; clean/.{token}.part and text/.{id}_{page}.part; documents/{id}.enc of an id without a row;
// text/{id}_{page}.txt of an id or a page without a row; an export in clean/
// ({stem}_redacted[_N].pdf or .docx) whose file name no row's export path
// ends in. Files are known by their names inside this folder, never by the
// absolute paths rows recorded, which name the folder where it lay then.
// Names of any other form, directories and the model files are left alone.
// The row-based removals are skipped when the rows cannot be read.
#pragma once

#include <cstddef>

#include "commands/app_state.hpp"

namespace tarnel {

struct LeftoverCounts {
  std::size_t temporary = 0;     // upload_*, *_tmp.docx, clean/.*.part, text/.*.part
  std::size_t stored_copies = 0;
  std::size_t page_texts = 0;
  std::size_t exports = 0;
  std::size_t total() const { return temporary + stored_copies + page_texts + exports; }
};

// Removes the leftovers and logs their counts (target "commands::leftovers")
// when there were any.
LeftoverCounts sweep_leftovers(const AppState& state);

}  // namespace tarnel
