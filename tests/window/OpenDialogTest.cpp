// The open dialog's rules against a scripted dialog: what "ファイルを開く" appends, the
// starting name of each showing, and a list that refuses an entry.

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "FakeWindow.h"
#include "support/Raises.h"
#include "window/OpenDialog.h"

namespace tramelka {
namespace {

using Paths = std::vector<std::string>;
using Answer = std::optional<Paths>;  // nothing: cancelled

// Plays scripted answers through OpenFiles and OpenDialogState::Execute, then compares the
// window's entries and the recorded starting names with what is expected. The dialog hands out its
// answers front first, and one OpenDialogState is kept across the showings of a test, so what one
// showing leaves behind is seen in the next. An answer must be queued for each showing, as Show
// takes the front of the queue.
class ScriptedDialog final : public FileDialogPort {
 public:
  std::deque<Answer> answers;
  Paths startNames;
  std::optional<Paths> Show(const std::string& startName) override {
    startNames.push_back(startName);
    Answer answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

struct DialogRow {
  const char* name;
  std::vector<Answer> answers;
  Paths entries;     // after "/old.bmp", already listed
  Paths startNames;  // what each showing starts with
};
class open_dialog : public ::testing::TestWithParam<DialogRow> {};

TEST_P(open_dialog, appends_the_chosen_paths_in_order) {
  test::FakeWindow window;
  window.entries = {"/old.bmp"};
  ScriptedDialog dialog;
  // Copied because each showing uses up an answer, while the row itself is const.
  dialog.answers.assign(GetParam().answers.begin(), GetParam().answers.end());
  OpenDialogState state;
  // The loop ends only because each OpenFiles call shows the dialog and so takes an answer.
  while (!dialog.answers.empty()) {
    OpenFiles(state, dialog, window);
  }
  Paths expected{"/old.bmp"};
  expected.insert(expected.end(), GetParam().entries.begin(), GetParam().entries.end());
  EXPECT_EQ(window.entries, expected);
  EXPECT_EQ(dialog.startNames, GetParam().startNames);
}

// In the third row the starting name is empty at first, "/p/a.bmp" after two files are accepted,
// the same after a cancelled showing, and "/q/d.bmp" after the next acceptance.
INSTANTIATE_TEST_SUITE_P(
    , open_dialog,
    ::testing::Values(
        DialogRow{"cancelled_appends_nothing", {std::nullopt}, {}, {""}},
        DialogRow{"three_files_after_the_entries_in_the_dialogs_order",
                  {Paths{"/p/c.bmp", "/p/a.bmp", "/p/b.bmp"}},
                  {"/p/c.bmp", "/p/a.bmp", "/p/b.bmp"},
                  {""}},
        DialogRow{"next_showing_starts_at_the_first_path_last_accepted",
                  {Paths{"/p/a.bmp", "/p/b.bmp"}, std::nullopt, Paths{"/q/d.bmp"}, std::nullopt},
                  {"/p/a.bmp", "/p/b.bmp", "/q/d.bmp"},
                  {"", "/p/a.bmp", "/p/a.bmp", "/q/d.bmp"}},
        DialogRow{"same_file_twice_stands_twice", {Paths{"/p/a.bmp"}, Paths{"/p/a.bmp"}},
                  {"/p/a.bmp", "/p/a.bmp"}, {"", "/p/a.bmp"}},
        // Accepted with nothing chosen: the result is empty, and the starting name stays.
        DialogRow{"accepted_empty_keeps_the_starting_name", {Paths{"/p/a.bmp"}, Paths{}, std::nullopt},
                  {"/p/a.bmp"}, {"", "/p/a.bmp", "/p/a.bmp"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs once, outside the table: GetParam() has no row to give here.
TEST_F(open_dialog, a_full_list_keeps_what_it_took_and_raises) {
  test::FakeWindow window;
  // One place is left beside "/old.bmp", so the first path fits and the second is refused.
  window.capacity = 2;
  window.entries = {"/old.bmp"};
  ScriptedDialog dialog;
  dialog.answers = {Paths{"/p/a.bmp", "/p/b.bmp", "/p/c.bmp"}};
  OpenDialogState state;
  EXPECT_TRUE(test::Raises<EListError>([&] { OpenFiles(state, dialog, window); }, msg::kListInsert));
  EXPECT_EQ(window.entries, (Paths{"/old.bmp", "/p/a.bmp"}));
  // The showing was accepted: its first path starts the next one.
  EXPECT_EQ(state.FileName, "/p/a.bmp");
}

TEST_F(open_dialog, result_is_emptied_at_every_showing) {
  ScriptedDialog dialog;
  dialog.answers = {Paths{"/p/a.bmp"}, std::nullopt};
  OpenDialogState state;
  EXPECT_TRUE(state.Execute(dialog));
  EXPECT_EQ(state.Files, Paths{"/p/a.bmp"});
  // A cancelled showing must not leave the earlier paths in Files, where they could be taken for a
  // new choice.
  EXPECT_FALSE(state.Execute(dialog));
  EXPECT_TRUE(state.Files.empty());
}

}  // namespace
}  // namespace tramelka
