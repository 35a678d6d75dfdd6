// The network of a benchmark against a native responder: a namespace of its own whose
// tap0 the board opens (10.9.0.1 on the host's side) and whose tap1 (10.9.1.1 on the
// host's side) the responder answers on, in this process once it has joined the
// namespace.
#pragma once

#include "NetworkNamespace.h"

namespace Host::Test {

class BenchmarkNetwork {
public:
  // Benchmark: the name failures are printed with.
  explicit BenchmarkNetwork(const char *Benchmark);
  ~BenchmarkNetwork();
  BenchmarkNetwork(const BenchmarkNetwork &) = delete;
  BenchmarkNetwork &operator=(const BenchmarkNetwork &) = delete;

  // Whether tap0 and tap1 are there; a failure was printed when not.
  bool Ready() const { return Ready_; }
  const NetworkNamespace &Namespace() const { return Ns_; }
  // Joins this process to the namespace and opens tap1: the responder's descriptor,
  // closed with the object, or -1 with the failure printed.
  int OpenResponderTap();

private:
  const char *Benchmark_;
  NetworkNamespace Ns_;
  bool Ready_ = false;
  int Tap_ = -1;
};

} // namespace Host::Test
