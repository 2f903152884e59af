/*
 * Reads test files, brings XML to one canonical text so that documents can be compared as strings,
 * and runs a host program through the shell.
 */
#include "qvdTestHelpers.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace qvd {

std::string ReadTestFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ReadSample(const std::string& aName) {
  return ReadTestFile(std::string(QVD_SHARED_DIR) + "/samples/" + aName);
}

std::string Canonical(const std::string& aXml) {
  xmlDoc* doc = xmlReadMemory(aXml.data(), static_cast<int>(aXml.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  if (!doc)
    return "<unparsable>";
  xmlChar* out = nullptr;
  const int size = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &out);
  // A negative size from a failed dump becomes length zero, so the result is empty rather than
  // "<unparsable>".
  std::string text(reinterpret_cast<const char*>(out), size > 0 ? static_cast<size_t>(size) : 0);
  xmlFree(out);
  xmlFreeDoc(doc);
  return text;
}

TqvdHostRun RunHostScript(const std::string& aHost, const std::string& aArgs, const std::string& aScript,
                          const std::string& aDir) {
  const std::string scriptFile = aDir + "/script.qvd", errFile = aDir + "/stderr.txt";
  // The unnamed stream closes at the end of this statement, so the script is on disk before the
  // shell opens it.
  std::ofstream(scriptFile) << aScript;
  // popen gives a single stream, so standard error goes to a file.
  const std::string command = "'" + aHost + "' " + aArgs + " < '" + scriptFile + "' 2> '" + errFile + "'";
  TqvdHostRun run{-1, {}, {}};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    run.Out.append(buffer.data(), n);
  // pclose waits for the command to end, so errFile is complete when it is read below.
  const int status = ::pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Err = ReadTestFile(errFile);
  return run;
}

} // namespace qvd
