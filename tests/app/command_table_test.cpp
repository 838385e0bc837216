// The command table against the command list that the page's tests read too.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/command_router.hpp"
#include "app/command_table.hpp"

namespace quorvane::app {
namespace {

// Holds command_table() to a JSON list and to figures written out here. The first test walks the
// list and the table in step, so the order of rows and arguments counts as well as their content.
// The second leaves the JSON aside and pins totals, the set of task names and the router's
// lookups. A new command therefore needs its row, its JSON entry at the same position and new
// counts below.
nlohmann::json read_command_list() {
  std::ifstream in(QUORVANE_COMMAND_LIST_PATH);
  EXPECT_TRUE(in.good()) << QUORVANE_COMMAND_LIST_PATH;
  // A failed open does not stop at the EXPECT above: parsing the empty stream then throws, which
  // ends the test.
  return nlohmann::json::parse(in);
}

TEST(CommandTableTest, MatchesTheCommandListRowByRow) {
  const nlohmann::json list = read_command_list()["commands"];
  const auto table = command_table();
  // Must be fatal: the loop uses one index for both, and an unequal length would read past the end
  // of the shorter.
  ASSERT_EQ(list.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const CommandSpec& row = table[i];
    const nlohmann::json& entry = list[i];
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(entry["name"], std::string(row.name));
    // Serial commands are synchronous to the page: answered one at a time in order.
    EXPECT_EQ(entry["runs"], row.runs == Runs::Task ? "task" : "sync");
    ASSERT_EQ(entry["args"].size(), row.args.size());
    for (size_t k = 0; k < row.args.size(); ++k) {
      const nlohmann::json& arg = entry["args"][k];
      EXPECT_EQ(arg["key"], std::string(row.args[k].key));
      EXPECT_EQ(arg["kind"], std::string(arg_kind_name(row.args[k].kind)));
      if (row.args[k].kind == ArgKind::Record) {
        EXPECT_EQ(arg["record"], std::string(record_type_name(row.args[k].record)));
      } else {
        // The key has to be absent; a null `record` would fail too, since contains() looks only at
        // the key.
        EXPECT_FALSE(arg.contains("record"));
      }
      // Injected keys are exactly the four the application supplies.
      if (row.args[k].kind == ArgKind::Injected) {
        EXPECT_TRUE((std::set<std::string_view>{"app", "appHandle", "service", "state"}).contains(row.args[k].key));
      }
    }
    EXPECT_NE(row.body, nullptr);
  }
}

TEST(CommandTableTest, FiftyNineUniqueNamesSixteenTasks) {
  const auto table = command_table();
  std::set<std::string_view> names;
  size_t tasks = 0;
  for (const CommandSpec& row : table) {
    names.insert(row.name);
    if (row.runs == Runs::Task) ++tasks;
    EXPECT_TRUE(CommandRouter::handles(row.name));
    // Compares addresses, so the lookup must return the table's own row; of two rows sharing a
    // name, one would fail here.
    EXPECT_EQ(find_command(row.name), &row);
  }
  EXPECT_EQ(names.size(), 59u);
  EXPECT_EQ(tasks, 16u);
  // 16 tasks and 43 others make 59 rows, equal to the 59 distinct names, so no name occurs twice.
  EXPECT_EQ(table.size() - tasks, 43u);

  const std::set<std::string_view> expected_tasks = {"start_engine",
                                                     "stop_engine",
                                                     "set_voice_mod",
                                                     "import_voice_model",
                                                     "delete_voice_model",
                                                     "download_starter_voice",
                                                     "fetch_voice_catalog",
                                                     "fetch_premium_catalog",
                                                     "download_premium_voice",
                                                     "studio_list_clips",
                                                     "studio_synth_clip",
                                                     "studio_get_clip_audio",
                                                     "studio_get_clip_source_audio",
                                                     "studio_rename_clip",
                                                     "studio_delete_clip",
                                                     "studio_export_clip"};
  for (const CommandSpec& row : table) {
    // Fails both for a task missing from the set and for a serial command listed in it.
    EXPECT_EQ(row.runs == Runs::Task, expected_tasks.contains(row.name)) << row.name;
  }
  // Every command that declares `state` takes it first.
  for (const CommandSpec& row : table) {
    for (size_t k = 0; k < row.args.size(); ++k) {
      if (row.args[k].key == "state") {
        EXPECT_EQ(k, 0u) << row.name;
      }
    }
  }
  // Near misses of real names: cut short, upper case, trailing space, trailing newline. Matching
  // is exact, without trimming or case folding.
  for (const char* other : {"get_mute", "GET_MUTED", "get_muted ", "studio_list_clips\n", "Command"}) {
    EXPECT_FALSE(CommandRouter::handles(other)) << other;
  }
}

}  // namespace
}  // namespace quorvane::app
