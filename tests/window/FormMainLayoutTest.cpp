// The stored layout itself: what both shells build from it relies on each command having
// its one button, and on names and tab orders that tell the components apart.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "window/FormMainLayout.h"

namespace tramelka {
namespace {

TEST(form_main_layout, every_command_has_one_button_of_its_own) {
  std::set<std::string> buttons;
  for (const Command command : kCommands) {
    int givers = 0;
    for (const StoredComponent& c : kFormMain.components) {
      givers += c.command == command ? 1 : 0;
    }
    EXPECT_EQ(givers, 1) << "command " << static_cast<int>(command);
    const StoredComponent& button = CommandComponent(kFormMain, command);
    EXPECT_EQ(button.command, command);
    EXPECT_EQ(button.kind, StoredComponent::Button) << button.name;
    buttons.insert(button.name);
  }
  EXPECT_EQ(buttons.size(), kCommands.size());
}

TEST(form_main_layout, names_and_tab_orders_are_unique_and_found) {
  std::set<std::string> names;
  std::set<int> orders;
  for (const StoredComponent& c : kFormMain.components) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_TRUE(orders.insert(c.tabOrder).second) << c.name;
    EXPECT_EQ(FindStoredComponent(kFormMain, c.name), &c);
    // A button shows its caption; a list or a bar has none.
    EXPECT_EQ(c.caption != nullptr, c.kind == StoredComponent::Button) << c.name;
  }
  EXPECT_EQ(FindStoredComponent(kFormMain, "NoSuchButton"), nullptr);
}

}  // namespace
}  // namespace tramelka
