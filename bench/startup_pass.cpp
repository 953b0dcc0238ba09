// The timing half of bench/startup_pass: alternates the start-up hardening run's per-customer
// pass over WEB_ROOT with a bare walk that only stats the same directories (the web root's
// entries, then each customer's home, logs, subdomains and /tmp/<user>), RUNS times each, and
// prints the median of each in seconds: "pass <s>" and "walk <s>".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "startup/sites/customer_pass.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// What the pass must at least do: list the web root in name order and stat every directory it
// looks after, without following links.
int bareWalk(const std::string& webRoot) {
    DIR* dir = ::opendir(webRoot.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::ranges::sort(names);
    int seen = 0;
    struct stat st {};
    for (const std::string& name : names) {
        const std::string home = webRoot + "/" + name;
        for (const std::string& path :
             {home, "/tmp/" + name, home + "/logs", home + "/subdomains"}) {
            seen += ::lstat(path.c_str(), &st) == 0;
        }
    }
    return seen;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WEB_ROOT RUNS\n", argv[0]);
        return 2;
    }
    const std::string webRoot = argv[1];
    const int runs = std::atoi(argv[2]);
    std::vector<double> pass, walk;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto counts = tamrel::startup::runCustomerPass(webRoot);
        pass.push_back(seconds(Clock::now() - start));
        if (!counts || counts->fixed != 0) {
            std::fprintf(stderr, "the fixture is not converged: %d customers fixed\n",
                         counts ? counts->fixed : -1);
            return 1;
        }
        start = Clock::now();
        (void)bareWalk(webRoot);
        walk.push_back(seconds(Clock::now() - start));
    }
    std::printf("pass %.4f\nwalk %.4f\n", median(pass), median(walk));
    return 0;
}
