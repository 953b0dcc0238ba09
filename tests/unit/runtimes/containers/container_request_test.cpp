// What a deployment and a scan refuse before any tool runs: image references (source schemes
// that read the host's files among them), ports, environment entries, volume paths and owners.
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/bind.hpp"
#include "runtimes/containers/container_deploy.hpp"
#include "runtimes/containers/container_image_ref.hpp"

namespace tamrel::runtimes {
namespace {

// Guards the line between a registry image and a source scheme, which look alike: "dir:etc" could
// also be read as repository dir with tag etc.
TEST(ContainerImageRef, RegistryImagesPassAndHostSourcesDoNot) {
    // A SHA-256 digest is 64 hex digits long, so this one has a valid form.
    std::string digest = "@sha256:" + std::string(64, 'a');
    // A scheme word counts only as the whole name before the colon. Hence "library/dir:1" and
    // "dirt:1" pass, as does "docker:27", which is no scheme here.
    for (const std::string& image : std::vector<std::string>{
             "nginx", "nginx:1.27-alpine", "ghcr.io/acme/app:v2", "docker:27", "library/dir:1",
             "dirt:1", "nginx" + digest, "nginx:1" + digest}) {
        EXPECT_TRUE(validContainerImage(image)) << image;
    }
    // Appending a digest does not rescue a scheme. The last entries cover form: capitals, a blank,
    // an empty text, a leading dash that a tool would take for an option, an empty tag and a path.
    for (const std::string& image : std::vector<std::string>{
             "dir:etc", "dir:.", "docker-archive:x.tar", "oci-dir:x", "oci-archive:x.tar", "oci:x",
             "sbom:x.json", "file:x", "singularity:x.sif", "dir:etc" + digest, "Nginx",
             "nginx latest", "", "-v", "nginx:", "/etc"}) {
        EXPECT_FALSE(validContainerImage(image)) << image;
    }
}

// A request that passes every check, so that each case below fails only through what it changes.
ContainerDeployRequest deployable() {
    return {.image = "nginx:1", .internalPort = 80, .hostPort = 8080};
}

TEST(ContainerDeployRequest, ChecksInOrder) {
    struct Case {
        std::function<void(ContainerDeployRequest&)> change;
        std::string refusal;  // empty: accepted
    };
    // The row with both a bad image and port 70000 expects the image refusal, which fixes the
    // order of those checks. Boundary values sit on both sides: port 65535 and owner 65535 pass,
    // owner 65536 does not.
    std::vector<Case> cases{
        {[](auto&) {}, ""},
        {[](auto& r) { r.image = "dir:etc"; }, "invalid image reference"},
        {[](auto& r) { r.image = "dir:etc", r.hostPort = 70000; }, "invalid image reference"},
        {[](auto& r) { r.hostPort = 70000; }, "invalid port"},
        {[](auto& r) { r.internalPort = -1; }, "invalid port"},
        {[](auto& r) { r.hostPort = 65535, r.internalPort = 1; }, ""},
        {[](auto& r) { r.env = {"1A=x"}; }, "invalid env entry"},
        {[](auto& r) { r.env = {"NOEQUALS"}; }, "invalid env entry"},
        {[](auto& r) { r.env = {"A=line\nbreak"}; }, "invalid env entry"},
        {[](auto& r) {
             // A value may be empty or hold blanks and further equals signs, because only the part
             // before the first "=" has to be a valid name.
             r.env = {"EMPTY=", "_X=a b=c"};
         },
         ""},
        {[](auto& r) { r.volumePath = "data"; }, "invalid volume path"},
        {[](auto& r) { r.volumePath = "/data dir"; }, "invalid volume path"},
        {[](auto& r) { r.volumePath = "/var/lib/data"; }, ""},
        {[](auto& r) { r.volumeOwnerUid = -1; }, "invalid volume owner uid"},
        {[](auto& r) { r.volumeOwnerUid = 65536; }, "invalid volume owner uid"},
        {[](auto& r) { r.volumeOwnerUid = 65535; }, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A fresh request for each case keeps one change from leaking into the next.
        ContainerDeployRequest request = deployable();
        cases[i].change(request);
        // The result is set when the request is refused and empty when it is accepted, the reverse
        // of the other results tested here.
        auto refused = checkDeployRequest(request);
        if (cases[i].refusal.empty()) {
            EXPECT_FALSE(refused) << "case " << i << ": " << refused->err;
        } else {
            ASSERT_TRUE(refused) << "case " << i;
            EXPECT_EQ(refused->status, 400);
            EXPECT_EQ(refused->err, cases[i].refusal) << "case " << i;
            EXPECT_EQ(refused->message, "");
        }
    }
}

TEST(ContainerDeployed, AnswerKeysWithAndWithoutAScan) {
    // Without a scan the key stays in the answer as null, so a reader can rely on it being there.
    EXPECT_EQ(dumpJson(toJson(ContainerDeployed{.name = "tamrel-web1", .hostPort = 8080})),
              R"({"name":"tamrel-web1","host_port":8080,"scan":null})");
    // Counts that were not set are written as 0 and not left out.
    EXPECT_EQ(dumpJson(toJson(ContainerDeployed{
                  .name = "n", .hostPort = 1, .scan = CveScanResult{.critical = 2, .top = {"C"}}})),
              R"({"name":"n","host_port":1,"scan":{"critical":2,"high":0,"medium":0,"low":0,)"
              R"("negligible":0,"unknown":0,"fixable_critical":0,"top":["C"]}})");
}

// A port of 0 is already turned away while the JSON is bound, so it never reaches
// checkDeployRequest. The error must name the JSON key, so the caller can tell which port is
// meant.
TEST(ContainerDeployRequest, ZeroPortIsMissing) {
    auto bound =
        bindJson<ContainerDeployRequest>(R"({"image":"nginx:1","internal_port":80,"host_port":0})");
    ASSERT_FALSE(bound);
    EXPECT_THAT(bound.error().text(), ::testing::HasSubstr("host_port"));
}

}  // namespace
}  // namespace tamrel::runtimes
