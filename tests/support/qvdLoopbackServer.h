// Runs a cpp-httplib server on 127.0.0.1 for the tests that bring their own routes.
#pragma once

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace qvd::test {

/// Serves aServer (its routes already set) on 127.0.0.1 from construction to destruction: on a free port, or
/// on aFixedPort for a peer whose address is fixed (waiting a while for another test program to free it).
class TqvdLoopbackRun {
public:
  explicit TqvdLoopbackRun(httplib::Server& aServer, int aFixedPort = 0) : FServer(aServer) {
    // Without it every request on loopback waits for a delayed ACK.
    FServer.set_tcp_nodelay(true);
    if (aFixedPort == 0) {
      FPort = FServer.bind_to_any_port("127.0.0.1");
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!FServer.bind_to_port("127.0.0.1", aFixedPort)) {
        if (std::chrono::steady_clock::now() > deadline)
          throw std::runtime_error("loopback port " + std::to_string(aFixedPort) + " stays busy");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      FPort = aFixedPort;
    }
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
