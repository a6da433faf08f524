// Runs one script of operations on the engine's search buffer and on the byte-at-a-time
// model under the same reader and the same progress handler, and records what each did.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/SearchBuffer.h"
#include "engine/reference_search.h"
#include "platform/Stream.h"

namespace kelharness {

using Bytes = std::vector<uint8_t>;

// Serves aligned windows of `window` bytes, or windows that begin at the asked position.
struct Source {
  std::shared_ptr<const Bytes> data;
  int64_t window = 4096;
  bool aligned = true;
  std::vector<int64_t>* calls = nullptr;

  bool operator()(int64_t& start, platform::MemoryStream& w, int64_t pos) const {
    if (calls) calls->push_back(pos);
    const int64_t size = static_cast<int64_t>(data->size());
    if (pos >= size) return true;
    w.Clear();
    start = aligned ? pos / window * window : pos;
    const int64_t end = std::min(size, start + window);
    w.Write(data->data() + start, end - start);
    return false;
  }
};

struct Config {
  int64_t window = 4096;  // 0: the whole data in a plain search buffer
  bool aligned = true;
  int32_t onReadSize = 1024;
  bool onRead = true;
  std::vector<int64_t> stopAt;  // progress positions whose handler raises a stop

  std::string Name() const {
    std::ostringstream s;
    s << "window " << window << (aligned ? " aligned" : " at-pos") << " OnReadSize " << onReadSize
      << (onRead ? "" : " no-OnRead") << " stops";
    for (auto p : stopAt) s << ' ' << p;
    return s.str();
  }
};

struct Trace {
  std::vector<int64_t> log;     // results of the operations, in order
  std::vector<int64_t> events;  // OnRead positions
  std::vector<int64_t> calls;   // reader positions
  Bytes dest;                   // every byte written to a Dest
  bool eod = false;
};

inline void Append(Trace& t, const platform::MemoryStream& m) {
  t.dest.insert(t.dest.end(), m.Bytes().begin(), m.Bytes().end());
}

// script(buffer, trace, stopped) with buffer either engine::SearchBuffer& or
// reference::SearchModel&.
template <class Script>
Trace RunEngine(const Config& c, std::shared_ptr<const Bytes> data, Script script) {
  Trace t;
  bool stopped = false;
  std::unique_ptr<engine::MemorySearchBuffer> buf;
  if (c.window > 0) {
    auto w = std::make_unique<engine::WindowSearchBuffer>();
    w->SetReader(Source{data, c.window, c.aligned, &t.calls});
    buf = std::move(w);
  } else {
    buf = std::make_unique<engine::MemorySearchBuffer>();
    buf->Window->Write(data->data(), static_cast<int64_t>(data->size()));
    buf->EndOfData = false;
  }
  buf->OnReadSize = c.onReadSize;
  engine::MemorySearchBuffer* b = buf.get();
  if (c.onRead)
    buf->OnRead = [&t, &c, &stopped, b](engine::SearchBuffer* sender, int64_t pos) {
      EXPECT_EQ(sender, b);
      t.events.push_back(pos);
      if (std::find(c.stopAt.begin(), c.stopAt.end(), pos) != c.stopAt.end()) {
        b->StopRequested = true;
        stopped = true;
      }
    };
  script(static_cast<engine::SearchBuffer&>(*buf), t, stopped);
  t.eod = buf->EndOfData;
  return t;
}

template <class Script>
Trace RunModel(const Config& c, std::shared_ptr<const Bytes> data, Script script) {
  Trace t;
  bool stopped = false;
  reference::SearchModel m;
  if (c.window > 0) {
    m.SetReader(Source{data, c.window, c.aligned, &t.calls});
  } else {
    m.Window.Write(data->data(), static_cast<int64_t>(data->size()));
    m.EndOfData = false;
  }
  m.OnReadSize = c.onReadSize;
  if (c.onRead)
    m.OnRead = [&t, &c, &stopped, &m](int64_t pos) {
      t.events.push_back(pos);
      if (std::find(c.stopAt.begin(), c.stopAt.end(), pos) != c.stopAt.end()) {
        m.StopRequested = true;
        stopped = true;
      }
    };
  script(m, t, stopped);
  t.eod = m.EndOfData;
  return t;
}

template <class T>
::testing::AssertionResult SameSeq(const char* what, const std::vector<T>& a, const std::vector<T>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i])
      return ::testing::AssertionFailure()
             << what << " differ at " << i << ": engine " << int64_t(a[i]) << ", model " << int64_t(b[i]);
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << what << " lengths: engine " << a.size() << ", model " << b.size();
  return ::testing::AssertionSuccess();
}

// Runs the script on both and compares everything; exactCalls false lets the reader calls
// differ (the engine reads the two strip tables in blocks, not alternately, and its walks
// read kept windows in place and skip what earlier walks learnt).
template <class Script>
void ExpectSame(const Config& c, std::shared_ptr<const Bytes> data, Script script, const std::string& label,
                bool exactCalls = true) {
  const Trace e = RunEngine(c, data, script);
  const Trace m = RunModel(c, data, script);
  SCOPED_TRACE(label + " / " + c.Name());
  EXPECT_TRUE(SameSeq("results", e.log, m.log));
  EXPECT_TRUE(SameSeq("OnRead positions", e.events, m.events));
  EXPECT_TRUE(SameSeq("Dest bytes", e.dest, m.dest));
  EXPECT_EQ(e.eod, m.eod);
  if (exactCalls) EXPECT_TRUE(SameSeq("reader calls", e.calls, m.calls));
  else EXPECT_LE(e.calls.size(), 2 * m.calls.size() + 8);
}

}  // namespace kelharness
