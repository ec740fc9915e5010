#include "edition/edition.h"

#ifndef SH_SERVER_TYPE
#define SH_SERVER_TYPE 1
#endif

namespace sh {
namespace {

struct EditionRow {
  ServerType type;
  const char* app_name;
  const char* folder_name;
  const char* app_id;
};

constexpr EditionRow kEditions[] = {
    {1, "Corvada Fundix for MySQL", "Corvada for MySQL", "com.orvel.Corvada12"},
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

const EditionRow* FindRow(ServerType type) {
  for (const EditionRow& row : kEditions) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

}  // namespace

ServerType GetServerTypeForCurrentApp() { return SH_SERVER_TYPE; }

const char* AppNameByServerType(ServerType type) {
  const EditionRow* row = FindRow(type);
  return row ? row->app_name : nullptr;
}

const char* AppFolderNameByServerType(ServerType type) {
  const EditionRow* row = FindRow(type);
  return row ? row->folder_name : nullptr;
}

const char* AppIDByServerType(ServerType type) {
  const EditionRow* row = FindRow(type);
  return row ? row->app_id : nullptr;
}

}  // namespace sh
