// A private PostgreSQL server for one test program: a fresh cluster in a temporary folder, reachable only
// through a Unix socket in that folder (no TCP port), run as an unprivileged user when the tests run as root
// (the server refuses root), stopped and removed with the object.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace qvd::test {

using TqvdPgRow = std::vector<std::optional<std::string>>;

class TqvdTestPostgres {
public:
  /// Starts the server, or leaves Available() False with the reason when the server programs are missing.
  /// Any other failure to start throws std::runtime_error with the server's log.
  TqvdTestPostgres();
  ~TqvdTestPostgres();
  TqvdTestPostgres(const TqvdTestPostgres&) = delete;
  TqvdTestPostgres& operator=(const TqvdTestPostgres&) = delete;

  bool Available() const { return FConnection != nullptr; }
  /// Why the server is not available.
  const std::string& SkipReason() const { return FSkipReason; }

  /// Runs aSql (one or more statements); the rows of the last one, values as text (null: no value). A
  /// failure throws std::runtime_error with the server's message.
  std::vector<TqvdPgRow> Exec(const std::string& aSql);

private:
  int Run(std::vector<std::string> aArgs, const std::string& aLog);

  std::string FBinDir;
  std::string FFolder;
  std::string FUser; // the account the server runs as; empty: this process's own
  bool FStarted = false;
  pg_conn* FConnection = nullptr;
  std::string FSkipReason;
};

} // namespace qvd::test
