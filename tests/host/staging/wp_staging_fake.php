#!/usr/bin/php8.2
<?php
// A stand-in for wp-cli that does what the staging routes need on a fixture installation: the
// "config get" and "config set" of wp-config.php's define() lines, "db export" and "db import"
// through the MariaDB client with the credentials wp-config.php names, "option get siteurl" from
// the options table; every other command only succeeds. Each call is appended to
// /var/tmp/wp-stg/calls.jsonl with its arguments and the uid it ran as.
$args = array_slice($argv, 1);
file_put_contents('/var/tmp/wp-stg/calls.jsonl',
    json_encode(['argv' => $args, 'uid' => posix_geteuid()]) . "\n", FILE_APPEND | LOCK_EX);
$path = '.';
$words = [];
foreach ($args as $a) {
    if (str_starts_with($a, '--path=')) {
        $path = substr($a, 7);
    } elseif (!in_array($a, ['--skip-plugins', '--skip-themes'], true)) {
        $words[] = $a;
    }
}
$configFile = "$path/wp-config.php";
$config = (string) @file_get_contents($configFile);
$get = function ($key) use ($config) {
    return preg_match("/define\\(\\s*'$key',\\s*'([^']*)'/", $config, $m) ? $m[1] : null;
};
$client = function ($program, $extra) use ($get) {
    $cnf = tempnam(sys_get_temp_dir(), 'wpfake');
    file_put_contents($cnf, "[client]\nuser=" . $get('DB_USER') . "\npassword=" . $get('DB_PASSWORD') . "\n");
    passthru("$program --defaults-file=$cnf $extra", $rc);
    unlink($cnf);
    return $rc;
};
switch (implode(' ', array_slice($words, 0, 2))) {
    case 'config get':
        $value = $get($words[2]);
        if ($value === null) {
            fwrite(STDERR, "Error: The constant '{$words[2]}' is not defined in the wp-config.php file.\n");
            exit(1);
        }
        echo $value, "\n";
        exit(0);
    case 'config set':
        $config = preg_replace("/(define\\(\\s*'{$words[2]}',\\s*')[^']*'/", '${1}' . $words[3] . "'", $config);
        file_put_contents($configFile, $config);
        exit(0);
    case 'db export':
        exit($client('mysqldump', escapeshellarg($get('DB_NAME')) . ' >' . escapeshellarg(end($words))));
    case 'db import':
        exit($client('mysql', escapeshellarg($get('DB_NAME')) . ' <' . escapeshellarg(end($words))));
    case 'option get':
        exit($client('mysql', '-N -B -e "SELECT option_value FROM wp_options WHERE option_name=\'siteurl\'" ' . escapeshellarg($get('DB_NAME'))));
}
exit(0);
