#pragma once

#include <string_view>

namespace tamrel::exec {

// A PHP command-line runner, "php -r <runner> -- <script> <args…>": it runs <script> (required,
// as the script itself would run) with its arguments followed by those it reads from standard
// input, a JSON list of texts. A tool that takes passwords only as options gets them so without
// their standing in any process's argument list, where every local user could read them. Exits 2
// with "arguments missing on standard input" when the input is no such list.
inline constexpr std::string_view phpStdinArgsRunner = R"php(
$stdinArgs = json_decode(stream_get_contents(STDIN), true);
if (!is_array($stdinArgs) || !array_is_list($stdinArgs)) {
    fwrite(STDERR, "arguments missing on standard input\n");
    exit(2);
}
$script = $argv[1];
$args = array_merge([$script], array_slice($argv, 2), array_map('strval', $stdinArgs));
unset($stdinArgs);
$_SERVER['argv'] = $argv = $args;
$_SERVER['argc'] = $argc = count($args);
$_SERVER['SCRIPT_NAME'] = $_SERVER['SCRIPT_FILENAME'] = $_SERVER['PHP_SELF'] = $script;
require $script;
)php";

}  // namespace tamrel::exec
