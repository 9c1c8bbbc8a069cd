#include "platform/platform.h"
#include "platform/heap.h"
#include "platform/pages.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "../resident.h"
#include "../temp_folder.h"

namespace {

std::string temp_folder() { return testing_folders::temp_folder("quorel-test"); }

TEST(Platform, WritesAndReadsFilesWhole) {
  std::string dir = temp_folder();
  ASSERT_FALSE(dir.empty());
  std::string path = dir + "/a.txt";
  std::string bytes(200000, 'x');
  bytes[12345] = '\0';
  ASSERT_TRUE(platform::write_file(path, bytes));
  auto back = platform::read_file(path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, bytes);
  // Past 2 MiB the buffer is taken on large pages; every byte still arrives.
  std::string big(5u << 20, 'y');
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i >> 12);
  ASSERT_TRUE(platform::write_file(path, big));
  EXPECT_EQ(platform::read_file(path).value_or(""), big);
  EXPECT_EQ(platform::kind_of(path), platform::file_kind::file);
  EXPECT_EQ(platform::kind_of(dir), platform::file_kind::folder);
  EXPECT_FALSE(platform::read_file(dir).has_value());
  EXPECT_FALSE(platform::read_file(dir + "/missing").has_value());
  EXPECT_FALSE(platform::write_file(dir + "/no/such/folder/file", "x"));
}

TEST(Platform, MapsFilesInPlace) {
  std::string dir = temp_folder();
  ASSERT_FALSE(dir.empty());
  const size_t page = platform::page_size();
  if (!platform::write_file(dir + "/probe", "x") || !platform::map_file(dir + "/probe"))
    GTEST_SKIP() << "files are read here, not mapped";
  // A file that fills its pages exactly, and one that ends inside its last:
  // both are followed by a zero byte.
  for (size_t size : {page, 3 * page + 5, size_t(1)}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>('a' + i % 23);
    std::string path = dir + "/f" + std::to_string(size);
    ASSERT_TRUE(platform::write_file(path, bytes));
    std::optional<platform::mapped_file> m = platform::map_file(path);
    ASSERT_TRUE(m.has_value()) << size;
    ASSERT_EQ(m->size, size);
    EXPECT_EQ(std::string_view(m->data, m->size), bytes);
    EXPECT_EQ(m->data[size], '\0');
    // Pages let go of are read from the file again.
    platform::let_go_of_pages(*m, 0, size);
    EXPECT_EQ(std::string_view(m->data, m->size), bytes);
    platform::unmap_file(*m);
    EXPECT_FALSE(platform::map_file(path, size + 1).has_value());
    // Too small to map, it is read whole through the same descriptor where
    // asked; large enough, it is mapped and nothing is read aside.
    std::optional<std::string> smaller;
    const platform::file_copy aside{nullptr, 0, &smaller};
    EXPECT_FALSE(platform::map_file(path, size + 1, &aside).has_value());
    EXPECT_EQ(smaller, std::optional<std::string>(bytes));
    smaller.reset();
    m = platform::map_file(path, size, &aside);
    ASSERT_TRUE(m.has_value());
    platform::unmap_file(*m);
    EXPECT_FALSE(smaller.has_value());
  }
  {
    // An empty file reads as empty; a folder and a missing file read as nothing.
    std::optional<std::string> smaller;
    const platform::file_copy aside{nullptr, 0, &smaller};
    ASSERT_TRUE(platform::write_file(dir + "/none", ""));
    EXPECT_FALSE(platform::map_file(dir + "/none", 1, &aside).has_value());
    EXPECT_EQ(smaller, std::optional<std::string>(""));
    smaller.reset();
    EXPECT_FALSE(platform::map_file(dir, 1, &aside).has_value());
    EXPECT_FALSE(platform::map_file(dir + "/missing", 1, &aside).has_value());
    EXPECT_FALSE(smaller.has_value());
  }
  ASSERT_TRUE(platform::write_file(dir + "/empty", ""));
  EXPECT_FALSE(platform::map_file(dir + "/empty").has_value());
  EXPECT_FALSE(platform::map_file(dir).has_value());
  EXPECT_FALSE(platform::map_file(dir + "/missing").has_value());
  EXPECT_FALSE(platform::map_file("/dev/null").has_value());
}

TEST(Platform, LetsGoOfPagesOfManyFilesAtOnce) {
  std::string dir = temp_folder();
  ASSERT_FALSE(dir.empty());
  const size_t page = platform::page_size();
  std::vector<std::string> texts;
  std::vector<platform::mapped_file> maps;
  for (size_t i = 0; i < 3; i++) {
    std::string bytes(40 * page + i, static_cast<char>('p' + i));
    std::string path = dir + "/m" + std::to_string(i);
    ASSERT_TRUE(platform::write_file(path, bytes));
    std::optional<platform::mapped_file> m = platform::map_file(path);
    if (!m) GTEST_SKIP() << "files are read here, not mapped";
    ASSERT_GE(resident::bytes_of_mapping(m->data), int64_t(40 * page));  // brought in when mapped
    texts.push_back(std::move(bytes));
    maps.push_back(*m);
  }
  // The whole of the first, the second from its third page on, the third
  // from inside its first page to inside its last; a stretch of no file and
  // an empty one are passed over.
  const platform::file_stretch stretches[] = {{&maps[0], 0, maps[0].size},
                                              {nullptr, 0, 100},
                                              {&maps[1], 2 * page, maps[1].size + 5000},
                                              {&maps[2], 7, 7},
                                              {&maps[2], 10, 40 * page + 1}};
  platform::let_go_of_pages(stretches);
  EXPECT_EQ(resident::bytes_of_mapping(maps[0].data), 0);
  EXPECT_EQ(resident::bytes_of_mapping(maps[1].data), int64_t(2 * page + page));  // its head, and its last page
  EXPECT_EQ(resident::bytes_of_mapping(maps[2].data), int64_t(2 * page));         // the two pages cut into
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(std::string_view(maps[i].data, maps[i].size), texts[i]) << "read from the file again";
    platform::unmap_file(maps[i]);
  }
}

TEST(Platform, AMappedFileThatShrinksReadsZeroPastItsEnd) {
  std::string dir = temp_folder();
  ASSERT_FALSE(dir.empty());
  const size_t page = platform::page_size();
  std::string path = dir + "/shrinks";
  ASSERT_TRUE(platform::write_file(path, std::string(4 * page, 'k')));
  std::optional<platform::mapped_file> m = platform::map_file(path);
  if (!m) GTEST_SKIP() << "files are read here, not mapped";
  // Written in place, as an editor saving over the file would.
  ASSERT_TRUE(platform::overwrite_file(path, std::string(page + 10, 'n')));
  const volatile char* at = m->data;
  EXPECT_EQ(at[0], 'n');
  EXPECT_EQ(at[page + 9], 'n');
  EXPECT_EQ(at[page + 10], '\0');
  EXPECT_EQ(at[3 * page + 1], '\0');
  EXPECT_EQ(at[4 * page], '\0');
  platform::unmap_file(*m);
}

TEST(Platform, ListsFoldersFollowingLinks) {
  std::string dir = temp_folder();
  ASSERT_TRUE(platform::make_folder(dir + "/sub"));
  ASSERT_TRUE(platform::write_file(dir + "/f", "1"));
  ASSERT_EQ(symlink((dir + "/sub").c_str(), (dir + "/link").c_str()), 0);
  auto entries = platform::list_folder(dir);
  ASSERT_TRUE(entries.has_value());
  std::sort(entries->begin(), entries->end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "f");
  EXPECT_EQ((*entries)[0].kind, platform::file_kind::file);
  EXPECT_EQ((*entries)[1].name, "link");
  EXPECT_EQ((*entries)[1].kind, platform::file_kind::folder);
  EXPECT_EQ((*entries)[2].kind, platform::file_kind::folder);
  EXPECT_EQ(platform::identity_of(dir + "/link"), platform::identity_of(dir + "/sub"));
}

TEST(Platform, ExecutablePathIsAbsolute) {
  std::string self = platform::executable_path();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self[0], '/');
  EXPECT_GE(platform::processor_count(), 1u);
}

// The pages of a block the system holds in memory.
size_t resident_pages(const std::byte* at, size_t size) {
  std::vector<unsigned char> held(size / platform::page_size());
  if (::mincore(const_cast<std::byte*>(at), size, held.data()) != 0) return SIZE_MAX;
  return static_cast<size_t>(std::count_if(held.begin(), held.end(), [](unsigned char c) { return (c & 1) != 0; }));
}

TEST(Platform, FilledPagesKeepEveryByteWrittenMeanwhile) {
  const size_t page = platform::page_size();
  const size_t size = size_t(24) << 20;
  auto* block = static_cast<std::byte*>(platform::map_memory(size, platform::access::read_write));
  ASSERT_NE(block, nullptr);
  if (!platform::populate_memory(block + size - page, page)) GTEST_SKIP() << "the system cannot fault in pages ahead";
  const size_t pages = size / page;
  EXPECT_EQ(resident_pages(block, size - page), 0u);
  // Two blocks, filled on three threads while this one writes a byte into
  // every page: nothing written is lost and nothing else changes.
  const std::span<std::byte> blocks[] = {{block, size_t(16) << 20}, {block + (size_t(16) << 20), size_t(8) << 20}};
  platform::page_filler filler;
  filler.start(blocks, 3);
  EXPECT_GE(filler.steps(), 12u);
  for (size_t i = 0; i < pages; i++) block[i * page + 7] = static_cast<std::byte>(i | 1);
  for (int waited = 0; filler.filled() < filler.steps() && waited < 10000; waited++) platform::sleep_ms(1);
  filler.stop();
  EXPECT_EQ(filler.filled(), filler.steps());
  EXPECT_EQ(resident_pages(block, size), pages);
  size_t wrong = 0;
  for (size_t i = 0; i < size; i++) wrong += block[i] != (i % page == 7 ? static_cast<std::byte>((i / page) | 1) : std::byte{0});
  EXPECT_EQ(wrong, 0u);
  platform::unmap_memory(block, size);

  // Nothing to fill, or no thread to fill it on.
  platform::page_filler idle;
  idle.start({}, 4);
  EXPECT_EQ(idle.steps(), 0u);
  idle.start(blocks, 0);
  idle.stop();
  EXPECT_EQ(idle.filled(), 0u);
}

#ifndef QUOREL_SANITIZED  // a sanitizer's allocator has heaps of its own
// For a test run in a process started afresh, whose heap no job set-up has
// touched: the allocator's setting for large pages as the user's own, put
// back as it was afterwards. `ready` is false where the system has none.
struct large_page_heaps {
  bool ready = false;
  bool had = false;
  std::string before, style;

  large_page_heaps() {
    std::optional<std::string> mode = platform::read_file("/sys/kernel/mm/transparent_hugepage/enabled");
    if (!mode || mode->find("[never]") != std::string::npos) return;
    ready = true;
    const char* was = std::getenv("GLIBC_TUNABLES");
    had = was != nullptr;
    before = had ? was : "";
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1);
    style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  ~large_page_heaps() {
    if (!ready) return;
    GTEST_FLAG_SET(death_test_style, style);
    if (had)
      ::setenv("GLIBC_TUNABLES", before.c_str(), 1);
    else
      ::unsetenv("GLIBC_TUNABLES");
  }
};

// Once a job is set up with heaps on large pages, the main heap's next
// block starts just past a large-page boundary, with the heap reaching a
// whole large page beyond it: its pages can come in as one large page, not
// one small page at a time.
TEST(PlatformDeathTest, AJobsFirstHeapBlockStartsOnALargePage) {
  large_page_heaps setting;
  if (!setting.ready) GTEST_SKIP() << "the system has no large pages";
  constexpr uintptr_t large = uintptr_t(1) << 21;
  EXPECT_EXIT(
      {
        platform::restart_with_large_page_heaps({});
        platform::map_large_blocks();
        const auto at = reinterpret_cast<uintptr_t>(std::malloc(1 << 20));
        const auto end = reinterpret_cast<uintptr_t>(::sbrk(0));
        const uintptr_t boundary = at & ~(large - 1);
        std::fprintf(stderr, "block at %#lx, heap end %#lx\n", static_cast<unsigned long>(at), static_cast<unsigned long>(end));
        std::_Exit(at - boundary <= 16 && end >= boundary + large ? 0 : 1);
      },
      testing::ExitedWithCode(0), "block at");
}

// A reading thread's heap is asked for large pages past the size it was
// made with: one that filled 40 MiB would otherwise fault most of it in a
// small page at a time.
TEST(PlatformDeathTest, AThreadsHeapIsOnLargePagesAsItGrows) {
  large_page_heaps setting;
  if (!setting.ready) GTEST_SKIP() << "the system has no large pages";
  EXPECT_EXIT(
      {
        platform::restart_with_large_page_heaps({});
        platform::map_large_blocks();
        platform::heaps_per_thread(2);
        uintptr_t last = 0;
        auto fill = [](void* out) {
          for (int i = 0; i < 40; i++) *static_cast<uintptr_t*>(out) = reinterpret_cast<uintptr_t>(std::malloc(1 << 20));
        };
        std::optional<platform::thread> t = platform::start_thread(fill, &last);
        if (t) platform::join_thread(*t);
        const bool large = last != 0 && resident::asks_for_large_pages(reinterpret_cast<void*>(last));
        std::fprintf(stderr, "last block at %#lx, %s\n", static_cast<unsigned long>(last), large ? "large" : "small");
        std::_Exit(large ? 0 : 1);
      },
      testing::ExitedWithCode(0), "last block at");
}
#endif

// The main thread's floor comes from the program's name and the stack's
// limit, another thread's from its own attributes: both are where the system
// library puts them.
TEST(Platform, StackFloorIsTheSystemsForEveryThread) {
  auto system_floor = [] {
    pthread_attr_t attr;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uint64_t{0};
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    return reinterpret_cast<uint64_t>(low);
  };
  ASSERT_EQ(getpid(), gettid());
  const uint64_t here = reinterpret_cast<uint64_t>(&system_floor);
  EXPECT_EQ(platform::stack_floor(), system_floor());
  EXPECT_LT(platform::stack_floor(), here);
  uint64_t thread_floor = 0, thread_expected = 1;
  std::thread other([&] {
    thread_floor = platform::stack_floor();
    thread_expected = system_floor();
  });
  other.join();
  EXPECT_EQ(thread_floor, thread_expected);
  EXPECT_NE(thread_floor, 0u);
}

TEST(Platform, WordLockExcludes) {
  struct shared {
    platform::word_lock lock;
    long counter = 0;
  } s;
  auto body = [](void* p) {
    auto* s = static_cast<shared*>(p);
    for (int i = 0; i < 100000; ++i) {
      s->lock.lock();
      ++s->counter;
      s->lock.unlock();
    }
  };
  std::vector<platform::thread> threads;
  for (int i = 0; i < 4; ++i) {
    auto t = platform::start_thread(body, &s);
    ASSERT_TRUE(t.has_value());
    threads.push_back(*t);
  }
  for (auto t : threads) platform::join_thread(t);
  EXPECT_EQ(s.counter, 400000);
}

TEST(Platform, SpinningSeesAChangeAndGivesUpAfterItsTime) {
  std::atomic<uint32_t> word{7};
  // Unchanged: false, and not before the time has passed.
  const uint64_t from = platform::now_ns();
  EXPECT_FALSE(platform::spin_while(word, 7, 2000000));
  EXPECT_GE(platform::now_ns() - from, 2000000u);
  // Changed already, or by another thread meanwhile: true.
  EXPECT_TRUE(platform::spin_while(word, 6, 0));
  auto body = [](void* p) {
    platform::sleep_ms(5);
    static_cast<std::atomic<uint32_t>*>(p)->store(8);
  };
  auto t = platform::start_thread(body, &word);
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(platform::spin_while(word, 7, 10000000000ull));
  EXPECT_EQ(word.load(), 8u);
  platform::join_thread(*t);
}

TEST(Platform, AFaultOfTheToolIsItsMessageUnlessASanitizerReportsIt) {
#ifdef QUOREL_SANITIZED
  // The sanitizer's handler stays, so that its report names the fault.
  struct sigaction before{}, after{};
  ASSERT_EQ(sigaction(SIGSEGV, nullptr, &before), 0);
  platform::install_fault_handlers();
  ASSERT_EQ(sigaction(SIGSEGV, nullptr, &after), 0);
  EXPECT_EQ(reinterpret_cast<void*>(after.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
#else
  EXPECT_EXIT(
      {
        platform::install_fault_handlers();
        volatile uintptr_t nowhere = 8;
        *reinterpret_cast<volatile int*>(nowhere) = 1;
      },
      testing::ExitedWithCode(1), "^quorel: the tool faulted \\(invalid memory access\\)\n$");
  // A fault signal a process sends is no fault of the tool's: the process
  // ends by it, as the system would end it.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    EXPECT_EXIT(
        {
          platform::install_fault_handlers();
          kill(getpid(), sig);
        },
        testing::KilledBySignal(sig), "^$")
        << strsignal(sig);
#endif
}

#ifndef QUOREL_SANITIZED
// The program's dispositions of the fault signals apply to those sent,
// while the tool's handler stays in place for the processor's faults.
TEST(Platform, ASentFaultSignalTakesTheProgramsDisposition) {
  EXPECT_EXIT(
      {
        platform::install_fault_handlers();
        struct sigaction before {};
        struct sigaction after {};
        sigaction(SIGSEGV, nullptr, &before);
        if (platform::signal_watch(SIGSEGV) != 0 || platform::signal_ignore(SIGBUS) != 0) _exit(10);
        sigaction(SIGSEGV, nullptr, &after);
        if (after.sa_sigaction != before.sa_sigaction) _exit(11);
        kill(getpid(), SIGSEGV);
        kill(getpid(), SIGBUS);
        if (platform::signals_taken() != uint64_t(1) << SIGSEGV) _exit(12);
        if (platform::signal_raise(SIGBUS) != 0) _exit(13);
        // Given back, the signal has the default action again.
        platform::signal_put_back(SIGSEGV);
        platform::signal_raise(SIGSEGV);
        _exit(14);
      },
      testing::KilledBySignal(SIGSEGV), "^$");
  EXPECT_TRUE(platform::signal_known(SIGFPE) && platform::signal_known(SIGILL));
}
#endif

}  // namespace
