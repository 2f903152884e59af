// Settings holders' defaults, the long INI reader, and the case folding of the comparisons that ignore case.
#include <gtest/gtest.h>

#include <fstream>

#include "TqvdTempDir.h"
#include "qvd/nfcom/qvdNFComTypes.h"

namespace qvd::nfcom {
namespace {

// New settings objects are checked for the values they carry before anything is set, and the INI
// reader for its cut, trimming and defaults. The holders' accessors are virtual, so a derived
// class can change what code holding a base reference reads. The INI test writes its file, closes
// it and then reads it through the reader.
TEST(NFComSettingsHolders, NewHoldersCarryTheirDefaults) {
  TDANFEComSettings danfe;
  EXPECT_EQ(danfe.GetQtdeCopias(), 1);
  EXPECT_EQ(danfe.GetLineDelimiter(), "|");
  EXPECT_EQ(danfe.GetModeloImpressao(), miRetrato);
  EXPECT_EQ(danfe.GetModeloRetrato(), "");
  EXPECT_EQ(danfe.GetFraseHomologacao(), "");

  TqvdEmailSettings mail;
  EXPECT_EQ(mail.GetPorta(), 0);
  EXPECT_EQ(mail.GetTimeOut(), 0);
  EXPECT_EQ(mail.GetQtdeTentativas(), 0);
  EXPECT_EQ(mail.GetUseTLS(), utNoTLSSupport);
  EXPECT_FALSE(mail.GetAutenticacao());
  EXPECT_FALSE(mail.GetUseOAuth2());
  EXPECT_EQ(mail.GetEmailDestinatario(), "");
}

TEST(NFComSettingsHolders, AnOverriddenAccessorIsWhatCallersOfTheBaseSee) {
  struct TMasked : TqvdEmailSettings {
    std::string GetSenha() const override { return "***"; }
  };
  TMasked masked;
  // The setter stores the real text; just the reading is masked.
  masked.SetSenha("secret");
  const TqvdEmailSettings& base = masked;
  EXPECT_EQ(base.GetSenha(), "***");
}

TEST(NFComTypes, AutoUpdaterOptionsAreBitsOneTwoFour) {
  // Distinct bits let several options be combined in one number.
  EXPECT_EQ(AutoUpdaterOptionBit(auNFComReiniciarAplicacao), 1u);
  EXPECT_EQ(AutoUpdaterOptionBit(auNFComNaoAtualizarRTMs), 2u);
  EXPECT_EQ(AutoUpdaterOptionBit(auNFComNaoMostrarProgresso), 4u);
}

TEST(NFComIniFile, ReadWideStringCutsAtOneHundredThousandCharactersAndDefaultsMissingKeys) {
  TqvdTempDir dir;
  const std::string file = dir.Path() + "NFComConfig.ini";
  std::string accented;
  for (int i = 0; i < 150000; ++i)
    accented += "ã";
  {
    // The inner block closes the stream, so the whole file is written before the reader opens it.
    std::ofstream out(file, std::ios::binary);
    out << "[MAIL]\r\nRefreshToken=" << std::string(150000, 'r') << "\r\nAccessToken=" << accented
        << "\r\nShort=  ab  \r\n";
  }
  TqvdIniFile ini(file);
  EXPECT_EQ(ini.ReadWideString("MAIL", "RefreshToken", ""), std::string(100000, 'r'));
  // Section and key are found in any case. The cut counts characters: 100000 two-byte letters are
  // 200000 bytes.
  EXPECT_EQ(ini.ReadWideString("mail", "accesstoken", ""), accented.substr(0, 200000));
  // Blanks around the value are dropped.
  EXPECT_EQ(ini.ReadWideString("MAIL", "Short", ""), "ab");
  EXPECT_EQ(ini.ReadWideString("MAIL", "Missing", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadWideString("NOSECTION", "RefreshToken", "dflt"), "dflt");
}

} // namespace
} // namespace qvd::nfcom
