// The target fields the repository requests and the connection test share, and the store login
// the recovery requests share with them, each request with its own kind of ftp_port.
#include <gtest/gtest.h>

#include "backup/dr/recovery_request.hpp"
#include "backup/repository_request.hpp"
#include "backup/targets/connection_test.hpp"
#include "core/json/bind.hpp"

namespace tamrel::backup {
namespace {

// Members of a JSON object without the braces. Each test puts "{" in front and adds a comma, its
// own members and "}", so the text must not end in a comma.
constexpr const char* shared =
    R"("target":"ftp","restic_password":"pw","s3_bucket":"b","s3_path":"p","s3_endpoint":"e",)"
    R"("s3_access_key":"a","s3_secret_key":"s","ftp_host":"h","ftp_user":"u",)"
    R"("ftp_password":"fp","ftp_path":"/bk","ftp_tls":"implicit","ftp_no_check_cert":true,)"
    R"("sftp_host":"sh","sftp_port":"2222","sftp_user":"su","sftp_path":"sp")";

// Joins the fields before comparing them. The values differ within each group, so two swapped
// fields change the result: b, p, e, a, s must give "bpeas".
void expectShared(const TargetFields& t) {
    EXPECT_EQ(t.S3Bucket + t.S3Path + t.S3Endpoint + t.S3AccessKey + t.S3SecretKey, "bpeas");
    EXPECT_EQ(t.FTPHost + t.FTPUser + t.FTPPassword + t.FTPPath + t.FTPTLS, "hufp/bkimplicit");
    EXPECT_TRUE(t.FTPNoCheckCert);
    EXPECT_EQ(t.SFTPHost + t.SFTPPort + t.SFTPUser + t.SFTPPath, "sh2222susp");
}

TEST(TargetFields, EachRequestReadsTheSharedFieldsAndItsOwnFtpPort) {
    // Here ftp_port is a JSON number, while sftp_port in the shared part stays a string.
    auto repository =
        bindJson<RepositoryRequest>(std::string("{") + shared + R"(,"ftp_port":2121})");
    ASSERT_TRUE(repository) << repository.error().text();
    expectShared(*repository);
    EXPECT_EQ(repository->FTPPort, 2121);
    EXPECT_EQ(repository->ResticPassword, "pw");

    // The same port has to be a JSON string for this request, and it stays text after binding.
    auto tested = bindJson<TestConnectionRequest>(std::string("{") + shared +
                                                  R"(,"ftp_port":"2121","local_path":"/l"})");
    ASSERT_TRUE(tested) << tested.error().text();
    expectShared(*tested);
    EXPECT_EQ(tested->FTPPort, "2121");
    EXPECT_EQ(tested->LocalPath, "/l");

    // The recovery requests read the store login, and the FTP server's TLS settings and the
    // SFTP fields of a backup body are no part of them.
    auto recovery = bindJson<dr::RecoveryRequest>(std::string("{") + shared +
                                                  R"(,"ftp_port":"2121","node_server_id":4})");
    // Binding succeeds although the body has ftp_tls, ftp_no_check_cert and the sftp members: keys
    // the request does not know are passed over, not refused.
    ASSERT_TRUE(recovery) << recovery.error().text();
    const dr::RecoveryRequest& r = *recovery;
    EXPECT_EQ(r.S3Bucket + r.S3Path + r.S3Endpoint + r.S3AccessKey + r.S3SecretKey, "bpeas");
    EXPECT_EQ(r.FTPHost + r.FTPUser + r.FTPPassword + r.FTPPath + r.FTPPort, "hufp/bk2121");
    EXPECT_EQ(r.Target + r.ResticPassword, "ftppw");
    EXPECT_EQ(r.NodeServerID, 4u);
    // The port is not converted: the number 22 is refused where the field is a string, and the
    // error names the JSON key and both types.
    EXPECT_EQ(bindJson<dr::RecoveryRequest>(R"({"target":"sftp","restic_password":"pw",)"
                                            R"("ftp_port":22})")
                  .error()
                  .text(),
              R"(field "ftp_port": cannot bind JSON number into a string)");
    EXPECT_EQ(bindJson<dr::RecoveryRequest>(R"({"restic_password":"pw"})").error().text(),
              R"(field "target" is required)");
    // This body also lacks restic_password, yet the wrong type of s3_bucket is what gets reported.
    EXPECT_EQ(bindJson<dr::RecoveryRequest>(R"({"target":"s3","s3_bucket":1})").error().text(),
              R"(field "s3_bucket": cannot bind JSON number into a string)");

    // The reverse of the recovery case: "21" holds only digits but is still a string, so the
    // numeric field refuses it.
    EXPECT_EQ(bindJson<RepositoryRequest>(R"({"target":"ftp","restic_password":"pw",)"
                                          R"("ftp_port":"21"})")
                  .error()
                  .text(),
              R"(field "ftp_port": cannot bind JSON string into a whole number)");
    EXPECT_EQ(bindJson<TestConnectionRequest>(R"({"target":"ftp","ftp_port":21})").error().text(),
              R"(field "ftp_port": cannot bind JSON number into a string)");
    // The repository request cannot do without the password, while the connection test's body
    // above, which has none either, is refused only for its port.
    EXPECT_EQ(bindJson<RepositoryRequest>(R"({"target":"s3"})").error().text(),
              R"(field "restic_password" is required)");
}

}  // namespace
}  // namespace tamrel::backup
