// Runs a cpp-httplib server on 127.0.0.1 for the tests that bring their own routes.
#pragma once

#include <httplib.h>

#include <thread>

namespace qvd::test {

/// Serves aServer (its routes already set) on a free port of 127.0.0.1 from construction to destruction.
class TqvdLoopbackRun {
public:
  explicit TqvdLoopbackRun(httplib::Server& aServer) : FServer(aServer) {
    // Without it every request on loopback waits for a delayed ACK.
    FServer.set_tcp_nodelay(true);
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    while (!FServer.is_running())
      std::this_thread::yield();
  }
  ~TqvdLoopbackRun() {
    FServer.stop();
    FThread.join();
  }
  TqvdLoopbackRun(const TqvdLoopbackRun&) = delete;
  TqvdLoopbackRun& operator=(const TqvdLoopbackRun&) = delete;

  int Port() const { return FPort; }

private:
  httplib::Server& FServer;
  int FPort = 0;
  std::thread FThread;
};

} // namespace qvd::test
