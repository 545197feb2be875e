// Turning connections away: a short reply written at once, then a close that lets it arrive.
// The lingering part runs on one thread of its own, started with the server, so that refusing
// still works when no thread can be had for a connection.
#pragma once

#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "http/deadline.hpp"

namespace http {

class Refuser {
 public:
  // At most `lingering` connections wait for their close at once; more are closed at once.
  explicit Refuser(std::size_t lingering);
  Refuser(const Refuser&) = delete;
  Refuser& operator=(const Refuser&) = delete;
  // Closes every connection still lingering.
  ~Refuser();

  // Writes reply to fd without waiting (a short reply fits the empty send buffer of a new
  // connection), ends our side, and closes fd once the client has closed its own or after half a
  // second, reading and dropping what it sends meanwhile, so that the kernel does not answer it
  // with a reset that could destroy the reply. An empty reply only closes.
  void Refuse(base::UniqueFd fd, std::string_view reply);

  // Connections waiting for their close.
  [[nodiscard]] std::size_t lingering() const;

 private:
  struct Pending {
    base::UniqueFd fd;
    Deadline until;
  };
  void Run();

  const std::size_t capacity_;
  base::UniqueFd wake_fd_;        // an eventfd that tells Run of new arrivals and of the end
  mutable std::mutex mu_;         // guards arrived_, count_ and stop_
  std::vector<Pending> arrived_;  // handed over, not yet polled
  std::size_t count_ = 0;         // arrived and polled together
  bool stop_ = false;
  std::thread thread_;  // not joinable when no thread could be had: refusals then close at once
};

}  // namespace http
