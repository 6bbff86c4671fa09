// Image documents through a pool of renderers that serve one document after
// another: the pages are byte for byte those of a renderer of their own, a
// renderer is reused until its number of documents, and every way a document
// can fail (a crash, a hang, a loop, memory exhausted, a damaged image,
// cancellation, a renderer killed while idle) ends that document only, with
// the message of a renderer of its own, and the next document gets a fresh
// renderer. No renderer is left once the pool has gone.
#include "documents/renderer_pool.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "documents/document_files.h"
#include "documents/documents.h"

namespace kestrel::documents {
namespace {

using test::Bytes;

struct Printed {
  std::vector<std::vector<uint8_t>> pages;  // each page's pixels
  std::vector<int32_t> rows;
  Error error;
};

Request BaseRequest(Format format, Media media, RendererPool* pool) {
  Request r;
  r.format = format;
  r.media = media;
  r.renderer = KESTREL_RENDER_BINARY;
  r.renderers = pool;
  return r;
}

Printed Print(const std::string& path, const Request& request) {
  Printed out;
  Document doc;
  GrayPage page;
  if (doc.Open(path, request)) {
    while (doc.NextPage(page)) {
      out.pages.emplace_back(page.data(), page.data() + page.bytes());
      out.rows.push_back(page.rows());
    }
  }
  out.error = doc.error();
  return out;
}

pid_t OnlyIdle(const RendererPool& pool) {
  const std::vector<pid_t> pids = pool.IdlePids();
  EXPECT_EQ(pids.size(), 1u);
  return pids.empty() ? -1 : pids.front();
}

// A document and how it is asked for, with its pages as a renderer of its
// own gives them.
struct Job {
  std::string name;
  std::string path;
  Format format;
  Media media;
  Scaling scaling;
  Orientation orientation;
  Printed alone;
};

Request RequestOf(const Job& job, RendererPool* pool) {
  Request r = BaseRequest(job.format, job.media, pool);
  r.scaling = job.scaling;
  r.orientation = job.orientation;
  return r;
}

// PNG and JPEG images, grey and colour, each black square somewhere else, on
// labels and the roll at several scalings and orientations.
std::vector<Job> Jobs(const test::TempDir& dir) {
  std::vector<Job> jobs;
  const Media media[] = {{400, 240}, {640, 0}, {240, 400, 8, 8, 8, 8}};
  const Scaling scalings[] = {Scaling::Auto, Scaling::Fill, Scaling::Fit, Scaling::None};
  const Orientation orientations[] = {Orientation::Portrait, Orientation::Landscape,
                                      Orientation::None};
  for (int32_t i = 0; i < 12; ++i) {
    const int32_t w = 160 + 40 * i, h = 120 + 24 * (i % 5);
    const std::vector<uint8_t> grey = test::GreyWithBlack(w, h, {4 * i, 2 * i, 30, 20}, 200);
    const bool png = i % 2 == 0;
    const std::string name = "image" + std::to_string(i) + (png ? ".png" : ".jpg");
    const Bytes bytes =
        png ? test::WritePng(grey, w, h, {i % 4 == 0 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, 8})
            : test::WriteJpeg(grey, w, h, i % 3 == 0, i % 4 == 1 ? 203 : 0);
    Job job{name,
            dir.Write(name, bytes),
            png ? Format::Png : Format::Jpeg,
            media[i % 3],
            scalings[i % 4],
            orientations[i % 3],
            {}};
    job.alone = Print(job.path, RequestOf(job, nullptr));
    jobs.push_back(std::move(job));
  }
  return jobs;
}

void ExpectSame(const Printed& got, const Printed& want) {
  EXPECT_EQ(got.error.kind, want.error.kind) << got.error.message;
  EXPECT_EQ(got.rows, want.rows);
  EXPECT_TRUE(got.pages == want.pages) << "the pages differ from a renderer's of its own";
}

TEST(RendererPool, AReusedRendererPrintsManyDocumentsRight) {
  test::TempDir dir;
  const std::vector<Job> jobs = Jobs(dir);
  {
    RendererPool pool;
    pid_t renderer = -1;
    for (int round = 0; round < 5; ++round) {
      for (const Job& job : jobs) {
        SCOPED_TRACE(job.name + " in round " + std::to_string(round));
        ASSERT_EQ(job.alone.pages.size(), 1u) << job.alone.error.message;
        ExpectSame(Print(job.path, RequestOf(job, &pool)), job.alone);
        const pid_t idle = OnlyIdle(pool);
        if (renderer == -1) renderer = idle;
        EXPECT_EQ(idle, renderer) << "the one renderer serves every document";
      }
    }
    // Ranges that leave the image out: no page, and the renderer goes on.
    Request none = RequestOf(jobs[0], &pool);
    none.ranges = {{2, 3}};
    EXPECT_TRUE(Print(jobs[0].path, none).pages.empty());
    EXPECT_EQ(OnlyIdle(pool), renderer);
    // PDF documents get a renderer of their own, never the pool's.
    const std::string pdf = dir.Write("page.pdf", test::MakePdf({{100, 60, 0, ""}}));
    EXPECT_EQ(Print(pdf, BaseRequest(Format::Pdf, Media{640, 0}, &pool)).pages.size(), 1u);
    EXPECT_EQ(OnlyIdle(pool), renderer);
  }
  test::ExpectNoChildLeft();
}

TEST(RendererPool, ARendererEndsAfterItsNumberOfDocuments) {
  test::TempDir dir;
  const std::vector<Job> jobs = Jobs(dir);
  RendererPool pool(4, 3);
  std::vector<pid_t> served;
  for (size_t i = 0; i < 7; ++i) {
    ExpectSame(Print(jobs[i].path, RequestOf(jobs[i], &pool)), jobs[i].alone);
    if (i % 3 == 2) {
      EXPECT_TRUE(pool.IdlePids().empty()) << "its third document ended it";
      served.push_back(0);
    } else {
      served.push_back(OnlyIdle(pool));
    }
  }
  EXPECT_EQ(served[0], served[1]);
  EXPECT_NE(served[3], served[0]);
  EXPECT_EQ(served[3], served[4]);
  EXPECT_NE(served[6], served[3]);
}

// The RSS of process `pid` in KiB, 0 when it cannot be read.
int64_t ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return 0;
}

TEST(RendererPool, AnIdleRendererHoldsNothingOfTheDocuments) {
  if (!ChildMemoryLimited()) GTEST_SKIP() << "AddressSanitizer's allocator keeps freed memory";
  test::TempDir dir;
  const std::string small =
      dir.Write("small.png",
                test::WritePng(std::vector<uint8_t>(64 * 32, 0), 64, 32, {PNG_COLOR_TYPE_GRAY, 8}));
  // 2400 x 2400 pixels of noise (so that it stays large compressed too),
  // 5.8 MB decoded, printed at its own size on the roll: a page of 17 MB.
  std::vector<uint8_t> noise(size_t(2400) * 2400);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 2654435761u) >> 13);
  const std::string large = dir.Write(
      "large.png", test::WritePng(noise, 2400, 2400, {PNG_COLOR_TYPE_GRAY, 8, false, 8000}));
  RendererPool pool;
  Request request = BaseRequest(Format::Png, Media{8000, 0}, &pool);
  request.scaling = Scaling::None;
  ASSERT_EQ(Print(small, request).pages.size(), 1u);
  const int64_t before = ResidentKib(OnlyIdle(pool));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Print(large, request).pages.size(), 1u);
  const int64_t after = ResidentKib(OnlyIdle(pool));
  ASSERT_GT(before, 0);
  EXPECT_LT(after, before + 2048) << "KiB resident before the large images " << before;
}

// A fault in a renderer's second document: the message of a renderer of its
// own, that renderer gone, and a fresh one prints the next document right.
TEST(RendererPool, AFailingDocumentEndsItsRendererAndTheNextGetsAFreshOne) {
  test::TempDir dir;
  const std::vector<Job> jobs = Jobs(dir);
  const Bytes png =
      test::WritePng(test::GreyWithBlack(40, 40, {0, 0, 4, 4}), 40, 40, {PNG_COLOR_TYPE_GRAY, 8});
  const std::string cut =
      dir.Write("cut.png", Bytes(png.begin(), png.begin() + ptrdiff_t(png.size() / 2)));
  const std::string huge = dir.Write("huge.png", png);
  struct Case {
    const char* name;
    std::string path;
    Fault fault;
    int32_t cpu_seconds, page_seconds;
    int64_t image_pixels;
    ErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"a crash", jobs[0].path, Fault::Abort, 60, 30, Limits{}.image_pixels, ErrorKind::Unprintable,
       "The document renderer stopped unexpectedly (signal 6) while reading the document."},
      {"a hang", jobs[0].path, Fault::Hang, 60, 1, Limits{}.image_pixels, ErrorKind::Unprintable,
       "The document took longer than 1 seconds to render a page, and was stopped."},
      {"a loop", jobs[0].path, Fault::Spin, 1, 30, Limits{}.image_pixels, ErrorKind::Unprintable,
       "The document needed more than 1 seconds of processor time to render, and was stopped."},
      {"memory exhausted", jobs[0].path, Fault::Exhaust, 60, 30, Limits{}.image_pixels,
       ErrorKind::Unprintable,
       "The document needs more memory than the printer application allows."},
      {"a damaged image", cut, Fault::None, 60, 30, Limits{}.image_pixels, ErrorKind::Format,
       "The PNG image is incomplete: the file ends too early."},
      {"an image too large", huge, Fault::None, 60, 30, 40 * 40 - 1, ErrorKind::Unprintable,
       "The PNG image is too large to print (40 x 40 pixels)."},
  };
  for (const Case& c : cases) {
    if (c.fault == Fault::Exhaust && !ChildMemoryLimited()) continue;
    SCOPED_TRACE(c.name);
    RendererPool pool;
    Request request = BaseRequest(Format::Png, Media{400, 240}, &pool);
    request.limits.cpu_seconds = c.cpu_seconds;
    request.limits.page_seconds = c.page_seconds;
    request.limits.memory_bytes = int64_t{512} << 20;
    Request good = RequestOf(jobs[1], &pool);
    good.limits = request.limits;
    ExpectSame(Print(jobs[1].path, good), jobs[1].alone);
    const pid_t first = OnlyIdle(pool);

    request.fault = c.fault;
    request.limits.image_pixels = c.image_pixels;
    const Printed failed = Print(c.path, request);
    EXPECT_TRUE(failed.pages.empty());
    EXPECT_EQ(failed.error.kind, c.kind);
    EXPECT_EQ(failed.error.message, c.message);
    EXPECT_TRUE(pool.IdlePids().empty());
    EXPECT_EQ(kill(first, 0), -1) << "the renderer of the failed document has been reaped";

    ExpectSame(Print(jobs[1].path, good), jobs[1].alone);
    EXPECT_NE(OnlyIdle(pool), first);
  }
}

TEST(RendererPool, CancellingMidDocumentEndsItsRenderer) {
  test::TempDir dir;
  const std::vector<Job> jobs = Jobs(dir);
  RendererPool pool;
  ExpectSame(Print(jobs[0].path, RequestOf(jobs[0], &pool)), jobs[0].alone);
  const pid_t first = OnlyIdle(pool);
  Request request = RequestOf(jobs[0], &pool);
  request.fault = Fault::Hang;
  const auto start = std::chrono::steady_clock::now();
  request.job.cancelled = [start] {
    return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
  };
  EXPECT_EQ(Print(jobs[0].path, request).error.kind, ErrorKind::Cancelled);
  EXPECT_TRUE(pool.IdlePids().empty());
  EXPECT_EQ(kill(first, 0), -1);
  ExpectSame(Print(jobs[1].path, RequestOf(jobs[1], &pool)), jobs[1].alone);
}

TEST(RendererPool, ARendererKilledWhileIdleIsReapedAndReplaced) {
  test::TempDir dir;
  const std::vector<Job> jobs = Jobs(dir);
  RendererPool pool;
  for (bool reap_first : {true, false}) {
    SCOPED_TRACE(reap_first ? "reaped by ReapExited" : "found dead when taken");
    ExpectSame(Print(jobs[0].path, RequestOf(jobs[0], &pool)), jobs[0].alone);
    const pid_t killed = OnlyIdle(pool);
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    // Until it has exited, it still looks idle.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(killed), &info, WEXITED | WNOWAIT), 0);
    if (reap_first) {
      pool.ReapExited();
      EXPECT_TRUE(pool.IdlePids().empty());
      errno = 0;
      EXPECT_EQ(waitpid(killed, nullptr, WNOHANG), -1) << "reaped";
      EXPECT_EQ(errno, ECHILD);
    }
    ExpectSame(Print(jobs[1].path, RequestOf(jobs[1], &pool)), jobs[1].alone);
    EXPECT_NE(OnlyIdle(pool), killed);
  }
}

TEST(RendererPool, TwoJobsAtOnceShareThePool) {
  test::TempDir dir;
  const std::vector<Job> jobs = Jobs(dir);
  {
    RendererPool pool;
    std::vector<int> wrong(2, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 10; ++round) {
          for (size_t i = t; i < jobs.size(); i += 2) {
            const Printed got = Print(jobs[i].path, RequestOf(jobs[i], &pool));
            if (got.pages != jobs[i].alone.pages || got.error.kind != ErrorKind::None) ++wrong[t];
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, (std::vector<int>{0, 0}));
    EXPECT_GE(pool.IdlePids().size(), 1u);
    EXPECT_LE(pool.IdlePids().size(), 2u);
  }
  test::ExpectNoChildLeft();
}

}  // namespace
}  // namespace kestrel::documents
