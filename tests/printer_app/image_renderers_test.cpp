// The application's renderers of image documents, which serve job after job:
// many PNG and JPEG jobs print byte for byte alike on one renderer; a
// document that fails ends its job only and the next job prints on a fresh
// renderer; two printers print images at once; a renderer killed while idle
// is reaped and replaced; and no renderer is left once the server has stopped.
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "documents/document_files.h"
#include "printer_app/app_server.h"
#include "printer_app/media_col.h"

namespace kestrel::test {
namespace {

namespace docs = documents::test;
using namespace std::chrono_literals;

// The kestrel-render processes whose parent is `parent`.
std::vector<pid_t> RenderersOf(pid_t parent) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = pid_t(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    // One line, read by getline: a process that exits as it is read fails
    // the read, which a stream's own functions take as its end, where an
    // istreambuf_iterator throws.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && text.substr(open + 1, close - open - 1) == "kestrel-render")
      found.push_back(pid);
  }
  closedir(proc);
  return found;
}

bool Exists(pid_t pid) { return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0; }

// Waits until process `pid` is gone (exited and reaped); false when it is
// still there after `timeout`.
bool GoneWithin(pid_t pid, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (Exists(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Image {
  const char* name;
  docs::Bytes bytes;
  const char* format;
};

// A 50 x 30 mm label PNG and a JPEG photo, each with its black box.
std::vector<Image> Images() {
  const std::vector<uint8_t> grey = docs::GreyWithBlack(400, 240, {20, 30, 100, 60}, 230);
  return {{"png", docs::WritePng(grey, 400, 240, {PNG_COLOR_TYPE_GRAY, 8}), "image/png"},
          {"jpeg", docs::WriteJpeg(grey, 400, 240, true, 203), "image/jpeg"}};
}

AttributeAdder Label() {
  return [](ipp_t* r) { AddMediaCol(r, {.width = 5000, .length = 3000, .tracking = "gap"}); };
}

class ImageRenderersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<AppServer>();
    ASSERT_TRUE(server_->running());
    ASSERT_TRUE(server_->AddPrinter("tk51"));
  }

  // Prints `image` as job `name` on `printer`; its stream, empty when the job
  // did not complete.
  std::vector<uint8_t> Print(const std::string& printer, const std::string& name,
                             const Image& image) const {
    const int job = server_->PrintJob(printer, name, image.bytes, image.format, Label());
    EXPECT_GT(job, 0);
    const auto end = job > 0 ? server_->WaitForJob(printer, job) : std::nullopt;
    EXPECT_TRUE(end && end->state == IPP_JSTATE_COMPLETED) << (end ? end->message : "no answer");
    return server_->DeviceOutput(printer, name);
  }

  pid_t OnlyRenderer() const {
    const std::vector<pid_t> pids = RenderersOf(server_->pid());
    EXPECT_EQ(pids.size(), 1u);
    return pids.empty() ? -1 : pids.front();
  }

  std::unique_ptr<AppServer> server_;
};

TEST_F(ImageRenderersTest, ManyImageJobsPrintAlikeOnOneRenderer) {
  const std::vector<Image> images = Images();
  std::vector<std::vector<uint8_t>> first;
  for (const Image& image : images) first.push_back(Print("tk51", image.name, image));
  const pid_t renderer = OnlyRenderer();
  for (int i = 0; i < 40; ++i) {
    const Image& image = images[size_t(i) % images.size()];
    SCOPED_TRACE(std::string(image.name) + " " + std::to_string(i));
    const auto stream = Print("tk51", image.name + std::to_string(i), image);
    ASSERT_FALSE(stream.empty());
    EXPECT_TRUE(stream == first[size_t(i) % images.size()]) << "the stream of the first job";
    EXPECT_EQ(OnlyRenderer(), renderer);
  }
  int32_t bands = 0;
  EXPECT_EQ(docs::InkBox(docs::DotsOfStream(first[0], bands)).w, 100);
}

TEST_F(ImageRenderersTest, AFailingImageEndsItsJobOnlyAndTheNextPrintsOnAFreshRenderer) {
  const Image good = Images()[0];
  const auto want = Print("tk51", "before", good);
  const pid_t renderer = OnlyRenderer();
  const docs::Bytes cut(good.bytes.begin(), good.bytes.begin() + ptrdiff_t(good.bytes.size() / 2));
  const int job = server_->PrintJob("tk51", "cut", cut, "image/png", Label());
  ASSERT_GT(job, 0);
  const auto end = server_->WaitForJob("tk51", job);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->state, IPP_JSTATE_ABORTED);
  EXPECT_EQ(end->message, "The PNG image is incomplete: the file ends too early.");
  EXPECT_TRUE(GoneWithin(renderer, 10s)) << "the failed document's renderer ended";

  EXPECT_EQ(Print("tk51", "after", good), want);
  const pid_t fresh = OnlyRenderer();
  EXPECT_NE(fresh, renderer);
}

TEST_F(ImageRenderersTest, TwoPrintersPrintImagesAtOnce) {
  ASSERT_TRUE(server_->AddPrinter("second"));
  const std::vector<Image> images = Images();
  std::vector<std::vector<uint8_t>> want;
  for (const Image& image : images) want.push_back(Print("tk51", image.name, image));
  std::vector<int> wrong(2, 0);
  std::vector<std::thread> clients;
  const char* const printers[] = {"tk51", "second"};
  for (size_t p = 0; p < 2; ++p) {
    clients.emplace_back([&, p] {
      for (int i = 0; i < 12; ++i) {
        const size_t which = (size_t(i) + p) % images.size();
        const auto stream = Print(printers[p], "both" + std::to_string(i), images[which]);
        if (stream != want[which]) ++wrong[p];
      }
    });
  }
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(wrong, (std::vector<int>{0, 0}));
  EXPECT_LE(RenderersOf(server_->pid()).size(), 2u);
}

TEST_F(ImageRenderersTest, ARendererKilledWhileIdleIsReapedAndTheNextJobPrints) {
  const Image good = Images()[0];
  const auto want = Print("tk51", "before", good);
  const pid_t renderer = OnlyRenderer();
  ASSERT_EQ(kill(renderer, SIGKILL), 0);
  EXPECT_TRUE(GoneWithin(renderer, 10s)) << "reaped by the server";
  EXPECT_EQ(Print("tk51", "after", good), want);
  EXPECT_NE(OnlyRenderer(), renderer);
}

TEST_F(ImageRenderersTest, NoRendererIsLeftAfterTheServerStops) {
  ASSERT_TRUE(server_->AddPrinter("second"));
  const std::vector<Image> images = Images();
  std::thread other([&] { Print("second", "other", images[1]); });
  Print("tk51", "one", images[0]);
  other.join();
  const std::vector<pid_t> renderers = RenderersOf(server_->pid());
  ASSERT_FALSE(renderers.empty());
  server_.reset();  // SIGTERM, and the wait for the server's exit
  for (pid_t pid : renderers) EXPECT_FALSE(Exists(pid)) << "renderer " << pid << " is left";
}

}  // namespace
}  // namespace kestrel::test
