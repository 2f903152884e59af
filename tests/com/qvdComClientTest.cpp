#include <gtest/gtest.h>

#include "qvd/com/qvdComError.h"
#include "qvdComTestObject.h"

namespace qvd::test {

using namespace ::qvd::com;
namespace {

// The client of a member list, over the object that exercises every type and kind the runtime marshals.
class qvdComClient : public ::testing::Test {
protected:
  TqvdComPtr<TTestObject> FObject = MakeComObject<TTestObject>();
  ITestObjectClient FClient{static_cast<ITestObject*>(FObject.Get())};
};

TEST_F(qvdComClient, ValuesTravelAsPlainTypes) {
  EXPECT_EQ(FClient.Concat("ação", std::string("ões")), "açãoões");
  EXPECT_EQ(FClient.Concat(TqvdBStr("lent "), std::string_view("view")), "lent view");
  EXPECT_EQ(FClient.Add(40, 2), 42);
  EXPECT_EQ(FClient.Negate(true), false);
  EXPECT_EQ(FClient.Negate(false), true);
  EXPECT_DOUBLE_EQ(FClient.NextDay(45000.25), 45001.25);
  EXPECT_DOUBLE_EQ(FClient.Half(1234567.01), 617283.505);
  EXPECT_FLOAT_EQ(FClient.Narrow(0.5), 0.5f);
  static_assert(std::is_same_v<decltype(FClient.Negate(true)), bool>);
  static_assert(std::is_same_v<decltype(FClient.NextDay(1.0)), double>);
  static_assert(std::is_same_v<decltype(FClient.Concat("", "")), std::string>);
}

TEST_F(qvdComClient, PropertiesReadAsGetAndWriteAsSet) {
  FClient.SetName("Razão Social");
  EXPECT_EQ(FClient.GetName(), "Razão Social");
  FClient.SetToken("u:p");
  EXPECT_TRUE(FClient.Login("u", "p"));
  EXPECT_FALSE(FClient.Login("u", "q"));
}

TEST_F(qvdComClient, OutputParametersReceiveWhatTheMemberWrote) {
  std::string first = "stale";
  int32_t count = -1;
  EXPECT_TRUE(FClient.Split("a,b,c", first, count));
  EXPECT_EQ(first, "a");
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(FClient.Split("único", first, count));
  EXPECT_EQ(first, "único");
  EXPECT_EQ(count, 1);
}

TEST_F(qvdComClient, InterfaceResultsBecomeClientsAndStringListsVectors) {
  FObject->FItems->assign({"um", "dois"});
  EXPECT_EQ(FClient.Items(), (std::vector<std::string>{"um", "dois"}));
  ITestObjectClient self = FClient.GetSelf();
  ASSERT_TRUE(self);
  EXPECT_EQ(self.Interface(), static_cast<ITestObject*>(FObject.Get()));
  self.SetName("por outro");
  EXPECT_EQ(FClient.GetName(), "por outro");
}

// A failing member raises as OleCheck raises: EOleException with the object's message and the member's code.
TEST_F(qvdComClient, AFailureRaisesTheObjectsMessage) {
  try {
    FClient.Fail("Rejeição: CNPJ do emitente inválido");
    FAIL() << "no exception";
  } catch (const EOleException& e) {
    EXPECT_STREQ(e.what(), "Rejeição: CNPJ do emitente inválido");
    EXPECT_TRUE(Failed(e.ErrorCode()));
  }
  EXPECT_EQ(FClient.Add(1, 1), 2); // the error object was taken, nothing is left for the next call
}

} // namespace
} // namespace qvd::test
