#pragma once
// Processor load for tests that must hold on a busy machine.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace qvtest {

// Keeps every processor busy for as long as it lives, as the rest of a busy machine would.
class CpuLoad {
public:
    CpuLoad()
    {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency()) * 2;
        for (unsigned i = 0; i < n; ++i)
            burners_.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    x = x * 6364136223846793005ULL + 1;
            });
    }
    ~CpuLoad()
    {
        stop_ = true;
        for (std::thread& t : burners_)
            t.join();
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

private:
    std::atomic<bool> stop_ {false};
    std::vector<std::thread> burners_;
};

} // namespace qvtest
