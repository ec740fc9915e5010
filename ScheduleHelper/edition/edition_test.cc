#include "edition/edition.h"

#include <gtest/gtest.h>

#include <string>

namespace sh {
namespace {

struct Row {
  ServerType type;
  std::string app_name, folder_name, app_id;
};

TEST(EditionTest, EveryDefinedCodeGivesItsRowExactly) {
  const Row rows[] = {
      {1, "Corvada Fundix for MySQL", "Corvada for MySQL",
       "com.orvel.Corvada12"},
      {2, "Corvada Fundix for PostgreSQL", "Corvada for PostgreSQL",
       "com.orvel.CorvadaPG12"},
      {3, "Corvada Fundix for Oracle", "Corvada for Oracle",
       "com.orvel.CorvadaORA12"},
      {4, "Corvada Fundix for SQLite", "Corvada for SQLite",
       "com.orvel.CorvadaSQLite12"},
      {5, "Corvada Fundix for SQL Server", "Corvada for SQL Server",
       "com.orvel.CorvadaMSSQL12"},
      {6, "Corvada Fundix for MariaDB", "Corvada for MariaDB",
       "com.orvel.CorvadaMariaDB12"},
      {50, "Corvada Plenara Fundix", "Corvada Plenara",
       "com.orvel.CorvadaPlenara12"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    ASSERT_NE(AppNameByServerType(row.type), nullptr);
    ASSERT_NE(AppFolderNameByServerType(row.type), nullptr);
    ASSERT_NE(AppIDByServerType(row.type), nullptr);
    EXPECT_EQ(AppNameByServerType(row.type), row.app_name);
    EXPECT_EQ(AppFolderNameByServerType(row.type), row.folder_name);
    EXPECT_EQ(AppIDByServerType(row.type), row.app_id);
  }
}

TEST(EditionTest, UndefinedCodesGiveNull) {
  for (ServerType type : {0, 7, 49, 51, -1}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(AppNameByServerType(type), nullptr);
    EXPECT_EQ(AppFolderNameByServerType(type), nullptr);
    EXPECT_EQ(AppIDByServerType(type), nullptr);
  }
}

TEST(EditionTest, BuildServesTheConfiguredEdition) {
  EXPECT_EQ(GetServerTypeForCurrentApp(), SH_EXPECTED_SERVER_TYPE);
  EXPECT_EQ(GetServerTypeForCurrentApp(), GetServerTypeForCurrentApp());
}

}  // namespace
}  // namespace sh
