// qvd foundation: the installation's network share, which must be present before text files are saved.
//
// Mounting a share needs privileges on this platform, so nothing here mounts: the configured share is
// expected to be mounted by the system (fstab, automount) at the folder the configuration names, and the
// engine waits for that mount point to be present. The share's password is never used nor kept beyond what
// the configuration file itself holds.
#pragma once

#include <string>

#include "qvd/foundation/qvdException.h"

namespace qvd {

QVD_DECLARE_EXCEPTION(EqvdRedeException, EqvdException);

/// The share settings of "nfeconfig.ini" in the application folder:
///   [REDE] DIRETORIO (the share's mount point, Path), UNIDADE (the drive letter, one character, kept as the
///   "share configured" switch), USUARIO, SENHA (plain or protected form); [MANAGER] FOLDER (Monitorar).
class TqvdRede {
public:
  virtual ~TqvdRede() = default;

  virtual std::string GetPath() const { return fPath; }
  virtual std::string GetSenha() const;
  virtual std::string GetUnidade() const { return fUnidade; }
  virtual std::string GetUsuario() const { return fUsuario; }
  /// Stores the value with one trailing "\" or "/" removed.
  virtual void SetPath(const std::string& aValue);
  /// More than one character throws EqvdRedeException "Informe somente uma letra para mapear a unidade.".
  virtual void SetUnidade(const std::string& aValue);
  virtual void SetUsuario(const std::string& aValue) { fUsuario = aValue; }
  /// Keeps the value as the configuration holds it (a protected value stays protected).
  virtual void SetSenha(const std::string& aValue) { fSenha = aValue; }
  /// Throws EqvdRedeException "A unidade nao foi informada." or "O caminho da rede nao foi informado.".
  virtual void CheckarParametros() const;
  /// Checks the parameters; the mount itself is the system's, so nothing more happens here.
  virtual void Conectar();
  /// Checks the parameters; unmounting is the system's too.
  virtual void Desconectar();
  /// True when the share's mount point is mounted.
  virtual bool CheckarUnidade() const;
  /// Reads the five keys from GetActualDir() + "nfeconfig.ini" when that file exists (never writes it).
  virtual void LoadConfig();

  const std::string& Monitorar() const { return FMonitorar; }
  void SetMonitorar(const std::string& aValue) { FMonitorar = aValue; }
  /// True when the folder Monitorar exists.
  bool CheckarUnidadeMonitorar() const;

private:
  std::string fPath, fUnidade, fUsuario, fSenha, FMonitorar;
};

/// Reads the configuration anew; when a share is configured (UNIDADE and DIRETORIO) and its mount point is
/// not mounted, waits up to 30 s (measured with the injectable clock, testing every 100 ms) for it, then
/// throws EqvdRedeException "Timeout(30s)! A conexão de rede ainda não foi reestabelecida.". Configuration
/// errors pass to the caller. Nothing happens when no share is configured.
void EnsureNetworkDrive();

/// True when aPath names a mount point of this process's mount namespace.
bool IsMountPoint(const std::string& aPath);

} // namespace qvd
