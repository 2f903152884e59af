/*
 * Keeps the settings of a network share and waits for its path to appear as a mount. LoadConfig
 * fills a TqvdRede from an ini file in the program's folder, and EnsureNetworkDrive then polls
 * until the path is listed in the process's mount table. Conectar checks the settings but mounts
 * nothing, so the mount itself has to come from the system.
 */
#include "qvd/foundation/qvdRede.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdIniFile.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdSecret.h"

namespace qvd {
namespace {

// mountinfo escapes blanks and a few other characters as \ooo.
std::string UnescapeMountField(const std::string& aField) {
  std::string out;
  for (size_t i = 0; i < aField.size(); ++i) {
    // Three characters must follow the backslash. For "\040" the digits are read in base 8, giving
    // 32, a blank; a backslash without three octal digits after it is kept as it stands.
    if (aField[i] == '\\' && i + 3 < aField.size()) {
      const std::string oct = aField.substr(i + 1, 3);
      if (oct.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(oct, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += aField[i];
  }
  return out;
}

} // namespace

bool IsMountPoint(const std::string& aPath) {
  std::error_code ec;
  // The mount table holds resolved paths, so links and ".." are resolved before comparing.
  const auto wanted = std::filesystem::weakly_canonical(NormalizeSeparators(aPath), ec);
  if (ec || !std::filesystem::is_directory(wanted, ec))
    return false;
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, mountPoint;
    // The mount point is the fifth field; the rest of the line is not needed.
    if (fields >> id >> parent >> dev >> root >> mountPoint &&
        UnescapeMountField(mountPoint) == wanted.string())
      return true;
  }
  return false;
}

// fSenha holds the protected form, and the plain text is produced only for the caller.
std::string TqvdRede::GetSenha() const {
  return UnprotectSecret(fSenha);
}

void TqvdRede::SetPath(const std::string& aValue) {
  fPath = aValue;
  // At most one trailing separator is dropped.
  if (!fPath.empty() && (fPath.back() == '\\' || fPath.back() == '/'))
    fPath.pop_back();
}

void TqvdRede::SetUnidade(const std::string& aValue) {
  size_t chars = 0;
  // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are skipped,
  // so a two-byte "é" counts as one. An empty value is accepted here and refused later by
  // CheckarParametros.
  for (unsigned char c : aValue)
    if ((c & 0xC0) != 0x80)
      ++chars;
  if (chars > 1)
    throw EqvdRedeException("Informe somente uma letra para mapear a unidade.");
  fUnidade = aValue;
}

void TqvdRede::CheckarParametros() const {
  if (GetUnidade().empty())
    throw EqvdRedeException("A unidade nao foi informada.");
  if (GetPath().empty())
    throw EqvdRedeException("O caminho da rede nao foi informado.");
}

void TqvdRede::Conectar() {
  CheckarParametros();
}

void TqvdRede::Desconectar() {
  CheckarParametros();
}

bool TqvdRede::CheckarUnidade() const {
  return IsMountPoint(GetPath());
}

bool TqvdRede::CheckarUnidadeMonitorar() const {
  return qvdDirectoryExists(FMonitorar);
}

void TqvdRede::LoadConfig() {
  const std::string file = GetActualDir() + "nfeconfig.ini";
  // No file leaves the settings untouched, so a fresh object stays empty and EnsureNetworkDrive
  // returns at once.
  if (!std::filesystem::exists(file))
    return;
  const TqvdIniFile ini(file);
  SetPath(ini.ReadString("REDE", "DIRETORIO", ""));
  SetUnidade(ini.ReadString("REDE", "UNIDADE", ""));
  SetUsuario(ini.ReadString("REDE", "USUARIO", ""));
  SetSenha(ini.ReadString("REDE", "SENHA", ""));
  SetMonitorar(ini.ReadString("MANAGER", "FOLDER", ""));
}

void EnsureNetworkDrive() {
  TqvdRede rede;
  rede.LoadConfig();
  // A machine with no share configured is a normal case, not an error.
  if (rede.GetUnidade().empty() || rede.GetPath().empty())
    return;
  if (rede.CheckarUnidade())
    return;
  rede.Conectar();
  const auto start = Now();
  // Polled, not spun: the mount appears when the system gets to it, and a busy loop would only burn a core.
  while (!rede.CheckarUnidade()) {
    // Checked after each failed look, so the exception comes about 30 seconds after the start and
    // a mount that appears earlier ends the wait within one 100 ms step.
    if (Now() - start >= std::chrono::milliseconds(30000))
      throw EqvdRedeException("Timeout(30s)! A conexão de rede ainda não foi reestabelecida.");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

} // namespace qvd
