// The Boost.Asio peer: serial_port, synchronous, as a C++ host would use it.
//   bench-asio PORT lines-bytewise|lines-read-until|query-bytewise|idle COUNT
#include <boost/asio.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/cpu_time.h"
#include "bench/report.h"
#include "bench/workload.h"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// One read request per byte, as a line reader over single bytes does. Not
// inlined, so that the benchmark can count the instructions inside it.
__attribute__((noinline)) std::string
readLineBytewise(asio::serial_port &port) {
  std::string line;
  char byte = 0;
  for (;;) {
    // Blocks until the byte has come and throws on an error, so the loop has no status to test and
    // the byte is fresh on every pass.
    asio::read(port, asio::buffer(&byte, 1));
    if (byte == '\n') {
      break;
    }
    if (byte != '\r') {
      line += byte;
    }
  }
  return line;
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench-asio PORT WORKLOAD COUNT\n");
    return 2;
  }
  const std::string workload = argv[2];
  const long count = std::atol(argv[3]);
  asio::io_context context;
  asio::serial_port port(context, argv[1]);
  port.set_option(asio::serial_port_base::baud_rate(9600));
  // The instrument starts its workload only on this line, so the port is open and set before data
  // flows, and the clocks below leave the set-up out.
  asio::write(port, asio::buffer(std::string("GO\r\n")));

  const double cpuBefore = processCpuSeconds();
  const auto start = Clock::now();
  long bytes = 0;
  std::vector<double> latencies;
  if (workload == "lines-bytewise") {
    for (long i = 0; i < count; ++i) {
      const std::string line = readLineBytewise(port);
      if (line != bench::lineText(i)) {
        bench::failRun("line " + std::to_string(i) + " is '" + line + "'");
      }
      bytes += static_cast<long>(line.size()) + 2;
    }
  } else if (workload == "lines-read-until") {
    // Lives across all the lines, because read_until may take in bytes beyond the CR LF it looks
    // for; the next pass finds them here first.
    asio::streambuf buffer;
    std::istream input(&buffer);
    std::string line;
    for (long i = 0; i < count; ++i) {
      asio::read_until(port, buffer, "\r\n");
      // Takes one line out of the buffer and drops its LF; the CR stays and would fail the
      // comparison below.
      std::getline(input, line);
      line.pop_back(); // the CR
      if (line != bench::lineText(i)) {
        bench::failRun("line " + std::to_string(i) + " is '" + line + "'");
      }
      bytes += static_cast<long>(line.size()) + 2;
    }
  } else if (workload == "query-bytewise") {
    const std::string query = "MEAS?\r\n";
    for (long i = 0; i < count; ++i) {
      const auto sent = Clock::now();
      asio::write(port, asio::buffer(query));
      const std::string line = readLineBytewise(port);
      // Microseconds from before the write to the end of the reply, taken before the check so that
      // comparing text is not counted.
      latencies.push_back(since(sent) * 1e6);
      if (line != bench::lineText(0)) {
        bench::failRun("reply is '" + line + "'");
      }
      bytes += static_cast<long>(line.size()) + 2;
    }
  } else if (workload == "idle") {
    char byte = 0;
    asio::read(port, asio::buffer(&byte, 1));
    bytes = 1;
  } else {
    bench::failRun("unknown workload " + workload);
  }
  // For idle, COUNT is no number of lines, so 0 is reported beside the one byte.
  bench::report(workload, workload == "idle" ? 0 : count, bytes, since(start),
                processCpuSeconds() - cpuBefore, latencies);
  return 0;
}
