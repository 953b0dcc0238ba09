/*
 * Builds the argument vector that runs a client program as postgres and passes it to the checked
 * runner. Program "psql" with "-c" and "SELECT 1" gives six elements, the query staying one.
 */
#include "core/postgres/superuser_run.hpp"

namespace tamrel::postgres {

std::vector<std::string> superuserArgv(std::string_view program,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> argv{"sudo", "-u", "postgres", std::string(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

exec::CheckedRun runAsSuperuser(std::string_view program, const std::vector<std::string>& args,
                                const exec::RunOptions& options) {
    return exec::runChecked(superuserArgv(program, args), options);
}

}  // namespace tamrel::postgres
