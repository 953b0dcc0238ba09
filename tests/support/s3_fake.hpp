#pragma once

#include <string>

namespace tamrel::test {

// Starts the project's S3 fake (tests/support/s3_fake.py) on a free port of 127.0.0.1, keeping
// buckets as directories below `root`, and waits until it answers. Returns its endpoint,
// "http://127.0.0.1:PORT". Signatures are not checked: any access key works.
std::string startS3Fake(const std::string& root);

}  // namespace tamrel::test
