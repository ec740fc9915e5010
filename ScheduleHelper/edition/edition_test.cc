#include "edition/edition.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace sh {
namespace {

// The codes the lookups know: 1..6 and 50; everything else is undefined.
bool Defined(ServerType type) { return (type >= 1 && type <= 6) || type == 50; }

TEST(EditionTest, DefinedCodesHaveDistinctNonEmptyNames) {
  std::set<std::string> app_names, folder_names, app_ids;
  int defined = 0;
  for (ServerType type = -2; type <= 200; ++type) {
    if (!Defined(type)) continue;
    SCOPED_TRACE(type);
    const char* app_name = AppNameByServerType(type);
    const char* folder_name = AppFolderNameByServerType(type);
    const char* app_id = AppIDByServerType(type);
    ASSERT_NE(app_name, nullptr);
    ASSERT_NE(folder_name, nullptr);
    ASSERT_NE(app_id, nullptr);
    EXPECT_NE(std::string(app_name), "");
    EXPECT_NE(std::string(folder_name), "");
    EXPECT_NE(std::string(app_id), "");
    // Each names one edition's files and folders: no two may share one.
    EXPECT_TRUE(app_names.insert(app_name).second) << app_name;
    EXPECT_TRUE(folder_names.insert(folder_name).second) << folder_name;
    EXPECT_TRUE(app_ids.insert(app_id).second) << app_id;
    ++defined;
  }
  EXPECT_EQ(defined, 7);
}

TEST(EditionTest, UndefinedCodesGiveNull) {
  for (ServerType type = -2; type <= 200; ++type) {
    if (Defined(type)) continue;
    SCOPED_TRACE(type);
    EXPECT_EQ(AppNameByServerType(type), nullptr);
    EXPECT_EQ(AppFolderNameByServerType(type), nullptr);
    EXPECT_EQ(AppIDByServerType(type), nullptr);
  }
  for (ServerType type : {INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(AppNameByServerType(type), nullptr);
    EXPECT_EQ(AppFolderNameByServerType(type), nullptr);
    EXPECT_EQ(AppIDByServerType(type), nullptr);
  }
}

// The default build's edition, whose names reach files on disk.
TEST(EditionTest, MySqlRowInFull) {
  EXPECT_STREQ(AppNameByServerType(1), "Corvada Fundix for MySQL");
  EXPECT_STREQ(AppFolderNameByServerType(1), "Corvada for MySQL");
  EXPECT_STREQ(AppIDByServerType(1), "com.orvel.Corvada12");
}

TEST(EditionTest, BuildServesTheConfiguredEdition) {
  EXPECT_EQ(GetServerTypeForCurrentApp(), SH_EXPECTED_SERVER_TYPE);
}

}  // namespace
}  // namespace sh
