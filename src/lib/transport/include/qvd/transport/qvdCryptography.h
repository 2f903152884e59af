// qvd transport: reversible scrambling of short settings values (unit qvdCryptography).
#pragma once

#include <string>
#include <string_view>

namespace qvd {

/// Keyless character substitution with a marker hidden in the middle of the value: a scrambled value is
/// recognisable, scrambling twice changes nothing and unscrambling a plain value returns it unchanged.
/// This is not encryption: it only keeps a value from being stored as typed. Secrets that this system writes
/// to its own settings files use ProtectSecret (qvdSecret.h); the scrambler serves hosts that keep values in
/// its form. Texts are UTF-8; a character is one Unicode character. Pure functions, callable from any thread.
class TqvdCriptografia {
public:
  TqvdCriptografia() = delete;

  /// Whether aValue is in scrambled form: its substitution holds the whole marker. Ordinary text does not.
  static bool isCrypto(std::string_view aValue);
  /// The scrambled form of aValue; an empty or already scrambled value comes back unchanged. Characters
  /// outside the substitution tables are kept as they are.
  static std::string Encrypt(std::string_view aValue);
  /// The plain form of a scrambled aValue; any other value (plain, empty) comes back unchanged.
  static std::string Decrypt(std::string_view aValue);
};

} // namespace qvd
