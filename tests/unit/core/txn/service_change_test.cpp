// The one course of a service's configuration change, on scratch files with stand-in steps: what
// refuses it, what runs, and that everything written or created is back after a refusal.
#include "core/txn/service_change.hpp"

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

using Step = ServiceRefusal::Step;

// A captured directory with one file, and a captured file: the change rewrites both, and creates
// a file in the directory and a captured file that was missing.
struct ScratchService {
    test::TempDir dir;
    std::string conf = dir.write("conf.d/site.conf", "site\n");
    std::string created = dir / "conf.d/new.conf";
    std::string main = dir.write("main.cf", "main\n");
    std::string missing = dir / "extra.cf";
    std::string log;  // the steps that ran, in order

    ServiceRules rules(int failingCheck, int failingReload) {
        auto step = [this](std::string name, bool fails) -> ServiceStep {
            return [this, name, fails]() -> std::expected<void, StepFailure> {
                log += name + " ";
                if (fails) return std::unexpected(StepFailure{Error(name + " refused"), "said"});
                return {};
            };
        };
        return ServiceRules{
            .service = "scratch",
            .snapshot = {dir / "conf.d"},
            .files = {main, missing},
            .checks = {step("check0", failingCheck == 0), step("check1", failingCheck == 1)},
            .reloads = {step("reload0", failingReload == 0), step("reload1", failingReload == 1)},
            .undoOwn = [this] { log += "undo "; },
            .afterPutBack =
                [this](const ServiceRefusal& r) {
                    log += "after" + std::to_string(static_cast<int>(r.step)) + " ";
                }};
    }

    Result<ChangeMade> write() {
        log += "change ";
        for (const std::string& path : {conf, created, main, missing}) {
            dir.write(std::filesystem::relative(path, dir.path()).string(), "changed\n");
        }
        return ChangeMade::written;
    }

    bool asBefore() const {
        return test::fileText(conf) == "site\n" && test::fileText(main) == "main\n" &&
               !std::filesystem::exists(created) && !std::filesystem::exists(missing);
    }
};

TEST(ServiceChange, EachStepRefusesWithItsStepAndPutsEverythingBack) {
    struct Case {
        const char* name;
        bool changeFails = false;
        bool writesNothing = false;
        int failingCheck = -1;
        int failingReload = -1;
        std::optional<Step> refusedAt;  // unset: applied
        size_t which = 0;
        const char* ran;
    };
    const Case cases[] = {
        {.name = "applied", .ran = "change check0 check1 reload0 reload1 "},
        {.name = "nothing changed", .writesNothing = true, .ran = "change "},
        {.name = "change fails",
         .changeFails = true,
         .refusedAt = Step::change,
         .ran = "change undo after1 "},
        {.name = "first check refuses",
         .failingCheck = 0,
         .refusedAt = Step::check,
         .ran = "change check0 undo after2 "},
        {.name = "second check refuses",
         .failingCheck = 1,
         .refusedAt = Step::check,
         .which = 1,
         .ran = "change check0 check1 undo after2 "},
        {.name = "second reload fails",
         .failingReload = 1,
         .refusedAt = Step::reload,
         .which = 1,
         .ran = "change check0 check1 reload0 reload1 undo after3 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchService service;
        auto applied = applyServiceChange(service.rules(c.failingCheck, c.failingReload), [&] {
            if (c.writesNothing) {
                service.log += "change ";
                return Result<ChangeMade>(ChangeMade::nothing);
            }
            auto made = service.write();
            if (c.changeFails) return Result<ChangeMade>(fail("change refused"));
            return made;
        });
        EXPECT_EQ(service.log, c.ran);
        if (!c.refusedAt) {
            ASSERT_TRUE(applied) << applied.error().error.text();
            EXPECT_EQ(*applied, c.writesNothing ? ChangeMade::nothing : ChangeMade::written);
            EXPECT_EQ(service.asBefore(), c.writesNothing);
            continue;
        }
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().step, *c.refusedAt);
        EXPECT_EQ(applied.error().which, c.which);
        if (c.refusedAt != Step::change) EXPECT_EQ(applied.error().said, "said");
        EXPECT_TRUE(service.asBefore());
    }
}

// A captured file that exists but cannot be read refuses before the change runs: it could not
// be put back.
TEST(ServiceChange, AFileThatCannotBeCapturedRefusesBeforeTheChange) {
    ScratchService service;
    std::filesystem::create_directory(service.missing);
    auto applied = applyServiceChange(service.rules(-1, -1), [&] { return service.write(); });
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().step, Step::capture);
    EXPECT_EQ(applied.error().which, 1u);
    EXPECT_EQ(service.log, "");
}

// The lock is held from the capture to the end, and only then: another thread cannot take it
// during the change; a recursive one may be taken again by the change itself.
TEST(ServiceChange, HoldsTheLockItNamesForTheWholeChange) {
    auto takenElsewhere = [](auto& mutex) {
        return std::async(std::launch::async,
                          [&] {
                              if (!mutex.try_lock()) return false;
                              mutex.unlock();
                              return true;
                          })
            .get();
    };
    std::mutex plain;
    std::recursive_mutex recursive;
    bool plainFree = true;
    bool recursiveFree = true;
    bool reentered = false;
    ServiceRules rules{.service = "scratch", .lock = &plain};
    ASSERT_TRUE(applyServiceChange(rules, [&] {
        plainFree = takenElsewhere(plain);
        return Result<ChangeMade>(ChangeMade::nothing);
    }));
    rules.lock = &recursive;
    ASSERT_TRUE(applyServiceChange(rules, [&] {
        recursiveFree = takenElsewhere(recursive);
        reentered = recursive.try_lock();
        if (reentered) recursive.unlock();
        return Result<ChangeMade>(ChangeMade::nothing);
    }));
    EXPECT_FALSE(plainFree);
    EXPECT_FALSE(recursiveFree);
    EXPECT_TRUE(reentered);
    EXPECT_TRUE(takenElsewhere(plain));
    EXPECT_TRUE(takenElsewhere(recursive));
    // No lock: the caller holds the service's lock already.
    rules.lock = std::monostate{};
    std::lock_guard held(plain);
    EXPECT_TRUE(applyServiceChange(rules, [] { return Result<ChangeMade>(ChangeMade::written); }));
}

}  // namespace
}  // namespace tamrel
