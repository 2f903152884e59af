/*
 * Builds a throwaway PostgreSQL cluster under /tmp, starts it with pg_ctl and keeps one libpq
 * connection through which tests send SQL. The constructor works in a fixed order: find the
 * programs, make the folder, choose the account, initdb, start, connect. The fields it fills on
 * the way tell the destructor which of these steps to undo, in reverse order. Run carries initdb,
 * start and stop, so that they use one account.
 */
#include "qvdTestPostgres.h"

#include <filesystem>
#include <fstream>
#include <libpq-fe.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "qvdTestPki.h"
#include "qvdTestHelpers.h"

namespace qvd::test {

namespace {

// The first folder holding initdb, pg_ctl and postgres as executables wins, so the three come from
// one place; the fixed folder is tried before those of PATH. An empty string means that no folder
// qualified.
std::string FindServerBinaries() {
  std::vector<std::string> folders = {"/usr/lib/postgresql/15/bin"};
  if (const char* path = std::getenv("PATH")) {
    std::stringstream items(path);
    for (std::string folder; std::getline(items, folder, ':');)
      folders.push_back(folder);
  }
  // An empty PATH item would turn the check into "/initdb" in the root folder, so it is skipped.
  for (const std::string& folder : folders)
    if (!folder.empty() && ::access((folder + "/initdb").c_str(), X_OK) == 0 &&
        ::access((folder + "/pg_ctl").c_str(), X_OK) == 0 &&
        ::access((folder + "/postgres").c_str(), X_OK) == 0)
      return folder;
  return {};
}

} // namespace

TqvdTestPostgres::TqvdTestPostgres() {
  FBinDir = FindServerBinaries();
  if (FBinDir.empty()) {
    FSkipReason = "PostgreSQL server programs (initdb, pg_ctl, postgres) not found: install postgresql-15";
    return;
  }
  std::string pattern = "/tmp/qvd-pg-XXXXXX";
  // mkdtemp writes the final name over the XXXXXX, so it needs the string's own writable buffer.
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  FFolder = pattern;
  // mkdtemp made the folder for root alone, so nobody must own it before initdb, run under that
  // account, can create the data folder in it.
  if (::geteuid() == 0) {
    const passwd* account = ::getpwnam("nobody");
    if (!account)
      throw std::runtime_error("no unprivileged account 'nobody' to run the PostgreSQL server");
    FUser = "nobody";
    if (::chown(FFolder.c_str(), account->pw_uid, account->pw_gid) != 0)
      throw std::runtime_error("cannot hand " + FFolder + " to nobody");
  }
  const std::string data = FFolder + "/data";
  const std::string log = FFolder + "/server.log";
  if (Run({FBinDir + "/initdb", "-D", data, "-A", "trust", "-U", "qvd", "-E", "UTF8", "--no-locale",
           "--no-sync"},
          FFolder + "/initdb.log") != 0)
    throw std::runtime_error("initdb failed: " + ReadTestFile(FFolder + "/initdb.log"));
  // No TCP listener at all: the socket lives in the private folder.
  const std::string options = "-c listen_addresses='' -c unix_socket_directories=" + FFolder +
                              " -c fsync=off -c client_min_messages=warning";
  // With -w, pg_ctl returns once the server accepts connections or 60 seconds have passed, so the
  // connect below needs no retry loop.
  if (Run({FBinDir + "/pg_ctl", "-D", data, "-l", log, "-w", "-t", "60", "-o", options, "start"},
          FFolder + "/pg_ctl.log") != 0)
    throw std::runtime_error("the PostgreSQL server did not start: " + ReadTestFile(FFolder + "/pg_ctl.log") +
                             ReadTestFile(log));
  FStarted = true;
  const std::string conninfo = "host=" + FFolder + " user=qvd dbname=postgres";
  FConnection = PQconnectdb(conninfo.c_str());
  if (PQstatus(FConnection) != CONNECTION_OK) {
    // The text belongs to the connection and must be copied before PQfinish frees it.
    const std::string message = PQerrorMessage(FConnection);
    PQfinish(FConnection);
    FConnection = nullptr;
    throw std::runtime_error("cannot connect to the private PostgreSQL server: " + message);
  }
  PQsetClientEncoding(FConnection, "UTF8");
}

TqvdTestPostgres::~TqvdTestPostgres() {
  // The client leaves first, then the server stops, and the folder goes last because a running
  // server still writes there. Immediate mode skips the orderly shutdown, whose result would be
  // deleted anyway.
  if (FConnection)
    PQfinish(FConnection);
  if (FStarted)
    Run({FBinDir + "/pg_ctl", "-D", FFolder + "/data", "-m", "immediate", "-w", "stop"}, {});
  if (!FFolder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(FFolder, ec);
  }
}

// aArgs is a copy, so the prefix can be put in front: {pg_ctl, -D, ...} becomes {runuser, -u,
// nobody, --, pg_ctl, -D, ...}. The "--" keeps runuser from taking the program's options as its
// own.
int TqvdTestPostgres::Run(std::vector<std::string> aArgs, const std::string& aLog) {
  if (!FUser.empty())
    aArgs.insert(aArgs.begin(), {"runuser", "-u", FUser, "--"});
  return RunTestProgram(aArgs, aLog);
}

std::vector<TqvdPgRow> TqvdTestPostgres::Exec(const std::string& aSql) {
  if (!FConnection)
    throw std::runtime_error(FSkipReason);
  PGresult* result = PQexec(FConnection, aSql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  // Statements without rows, such as CREATE, end with COMMAND_OK and queries with TUPLES_OK; other
  // states count as failures.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    throw std::runtime_error(message + "in: " + aSql);
  }
  std::vector<TqvdPgRow> rows;
  for (int row = 0; row < PQntuples(result); ++row) {
    TqvdPgRow values;
    // PQgetvalue gives an empty string for a null too, so PQgetisnull has to be asked first to
    // keep null and '' apart.
    for (int column = 0; column < PQnfields(result); ++column)
      if (PQgetisnull(result, row, column))
        values.emplace_back();
      else
        values.emplace_back(std::string(PQgetvalue(result, row, column), PQgetlength(result, row, column)));
    rows.push_back(std::move(values));
  }
  PQclear(result);
  return rows;
}

} // namespace qvd::test
