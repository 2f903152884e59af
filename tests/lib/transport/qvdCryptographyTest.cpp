#include "qvd/transport/qvdCryptography.h"

#include <gtest/gtest.h>

namespace qvd {
namespace {

TEST(qvdCryptography, RoundTripsAndIsIdempotent) {
  for (std::string value :
       {"1", "12", "12345", "1234567", "Senha Forte!", "çãõ ÀÉ", "€ 中文 ok", "a\tb\nc"}) {
    std::string scrambled = TqvdCriptografia::Encrypt(value);
    EXPECT_NE(scrambled, value);
    EXPECT_TRUE(TqvdCriptografia::isCrypto(scrambled)) << value;
    EXPECT_FALSE(TqvdCriptografia::isCrypto(value)) << value;
    EXPECT_EQ(TqvdCriptografia::Encrypt(scrambled), scrambled);
    // Characters outside the tables (blank, tab, CJK, euro sign) survive.
    EXPECT_EQ(TqvdCriptografia::Decrypt(scrambled), value);
    EXPECT_EQ(TqvdCriptografia::Decrypt(value), value);
  }
}

TEST(qvdCryptography, EmptyValues) {
  EXPECT_EQ(TqvdCriptografia::Encrypt(""), "");
  EXPECT_EQ(TqvdCriptografia::Decrypt(""), "");
  EXPECT_FALSE(TqvdCriptografia::isCrypto(""));
}

TEST(qvdCryptography, MarkerPositionRoundsHalfToEven) {
  // The marker is 19 characters; where the plain characters end up shows where it was put.
  std::string one = TqvdCriptografia::Decrypt(TqvdCriptografia::Encrypt("A"));
  EXPECT_EQ(one, "A");
  std::string five = TqvdCriptografia::Encrypt("ABCDE");
  std::string three = TqvdCriptografia::Encrypt("ABC");
  std::string x1 = TqvdCriptografia::Encrypt("A");
  // One character: marker first, so the scrambled A is last.
  EXPECT_EQ(x1.back(), 'z');
  // Five: two characters before the marker (h = 2); three: two as well (h = 2).
  EXPECT_EQ(five.substr(0, 2), "zy");
  EXPECT_NE(five[2], 'x');
  EXPECT_EQ(three.substr(0, 2), "zy");
  EXPECT_EQ(three.back(), 'x');
}

TEST(qvdCryptography, OrdinaryTextIsNotTakenForScrambled) {
  // Holds every marker character (after substitution) but not the marker as a whole.
  std::string text = "QvD#kX7!MzqP2@rW]&j and more";
  for (std::string value :
       {text, std::string("The quick brown fox jumps over the lazy dog 0123456789 !@#$%&*()")}) {
    EXPECT_FALSE(TqvdCriptografia::isCrypto(value));
    EXPECT_EQ(TqvdCriptografia::Decrypt(value), value);
    EXPECT_EQ(TqvdCriptografia::Decrypt(TqvdCriptografia::Encrypt(value)), value);
  }
}

} // namespace
} // namespace qvd
