#include <gtest/gtest.h>

#include "qvdComTestObject.h"

namespace qvd::test {

using namespace ::qvd::com;
namespace {

// What a sink hands out for the event IID: a dispatch interface of its own class.
TqvdComPtr<IDispatch> EventInterfaceOf(TqvdEventSink& aSink) {
  TqvdComPtr<IDispatch> events;
  EXPECT_EQ(aSink.QueryInterface(ITestEvents::Iid, events.OutVoid()), S_OK);
  return events;
}

TEST(qvdComEventSinkUbsan, DowncastingASinkToTheEventInterfaceIsUndefined) {
  auto sink = MakeComObject<TqvdEventSink>(ITestEvents::Iid, nullptr);
  TqvdComPtr<IDispatch> events = EventInterfaceOf(*sink.Get());
  // The cast a source must never make: the sink's class does not derive from the event interface.
  EXPECT_DEATH(
      {
        ITestEvents* typed = static_cast<ITestEvents*>(events.Get());
        std::printf("%p\n", static_cast<void*>(typed));
      },
      "downcast of address .* which does not point to an object of type");
}

TEST(qvdComEventSinkUbsan, EventSourceRaisesOnAPlainDispatchSinkCleanly) {
  auto object = MakeComObject<TTestObject>();
  std::vector<std::string> received;
  auto sink =
      MakeComObject<TqvdEventSink>(ITestEvents::Iid, [&](DISPID, const std::vector<TqvdVariant>& aArgs) {
        received.push_back(aArgs.at(0).ToText());
      });
  uint32_t cookie = ConnectEvents(object->Identity(), ITestEvents::Iid, sink->Identity());
  TqvdBStr text("evento");
  EXPECT_EQ(object->Fire(text.Get()), S_OK);
  DisconnectEvents(object->Identity(), ITestEvents::Iid, cookie);
  EXPECT_EQ(received, std::vector<std::string>{"evento"});
}

} // namespace
} // namespace qvd::test
