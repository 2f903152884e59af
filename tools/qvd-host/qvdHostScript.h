// qvd-host: runs an automation script against objects created through the COM runtime.
#pragma once

#include <iosfwd>
#include <map>
#include <vector>
#include <string>

#include "qvd/com/qvdComVariant.h"

namespace qvd::host {

/// One script run. Statements, one per line:
///   NAME = create PROGID | NAME = EXPR | OBJ.Member[.Member...] = VALUE | print EXPR | call OBJ.Member(ARGS)
///   on error continue | events OBJ "{event interface IID}" | # comment
/// "events" connects a sink to OBJ's events of that interface; each event the object raises is printed as
/// "event DISPID: ARG | ARG..." while the member that raised it runs.
/// EXPR is a value or a member chain (OBJ.Member, OBJ.Member(ARGS), OBJ.A.B(ARGS)). Values: "text" (with the
/// escapes backslash-quote, backslash-backslash, backslash-n, -r, -t), integers, decimals, true/false, @path
/// (the file's text), a variable. Variables passed as arguments travel by reference, so out-parameters land
/// in them.
class TqvdHostScript {
public:
  TqvdHostScript(std::ostream& aOut, std::ostream& aErr) : FOut(aOut), FErr(aErr) {}
  /// Disconnects the event sinks before the objects go.
  ~TqvdHostScript();
  /// Runs every line; returns the process exit status (0, or 1 after a failure without "on error continue").
  /// Each failure is written as "NAME:LINE: error 0xHRESULT: description" (aName is the script's file, as
  /// given); a syntax error adds "column N: " before the description, and the line with a mark under N.
  int Run(std::istream& aScript, const std::string& aName);

private:
  bool RunLine(const std::string& aLine, size_t aLineNumber);

  std::ostream& FOut;
  std::ostream& FErr;
  std::string FName;
  std::map<std::string, com::TqvdVariant> FVariables;
  bool FContinueOnError = false;
  struct TConnection {
    com::TqvdVariant Source;
    com::IID Events;
    uint32_t Cookie;
  };
  std::vector<TConnection> FConnections;
};

} // namespace qvd::host
