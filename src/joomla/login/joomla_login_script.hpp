#pragma once

namespace tamrel::joomla {

// The one-time login script, run by the site's PHP as the customer. A fixed text: it takes no
// value from the agent, and without a valid token row it only refuses. It keeps the real
// password hash of an earlier login whose hash is not back yet (a restore file already there is
// not replaced, and one the agent took while the password changed is written again), and
// removes itself once no link issued for the installation can still be used.
inline constexpr const char* joomlaLoginScript = R"PHP(<?php
// tamrel — Joomla One-Time Auto-Login v4
$token = isset($_GET['vx_token']) ? (string) $_GET['vx_token'] : '';
if (!preg_match('/^[a-f0-9]{64}$/', $token)) {
    header('Location: index.php');
    exit;
}
$root = dirname(__DIR__);
if (!is_file($root . '/configuration.php')) {
    exit('configuration.php not found');
}
require_once $root . '/configuration.php';
$config = new JConfig();
try {
    $pdo = new PDO('mysql:host=' . $config->host . ';dbname=' . $config->db . ';charset=utf8mb4',
        $config->user, $config->password, array(PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION));
} catch (Exception $e) {
    exit('DB connection failed');
}
$keys = '`' . $config->dbprefix . 'user_keys`';
$users = '`' . $config->dbprefix . 'users`';
$digest = hash('sha256', $token);

// Removes this script once no link issued for the installation can still be used.
function vx_autologin_retire($pdo, $keys) {
    $live = $pdo->query("SELECT COUNT(*) FROM $keys WHERE uastring = 'tamrel-autologin' AND time >= NOW()");
    if ((int) $live->fetchColumn() === 0) {
        @unlink(__FILE__);
    }
}

$find = $pdo->prepare("SELECT user_id, time < NOW() AS expired FROM $keys WHERE token = ? AND uastring = 'tamrel-autologin' LIMIT 1");
$find->execute(array($digest));
$row = $find->fetch(PDO::FETCH_ASSOC);
if ($row) {
    $pdo->prepare("DELETE FROM $keys WHERE token = ? AND uastring = 'tamrel-autologin'")->execute(array($digest));
}
if (!$row || (int) $row['expired'] === 1) {
    vx_autologin_retire($pdo, $keys);
    echo '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Login-Link abgelaufen</title></head>'
        . '<body style="font-family:sans-serif;text-align:center;margin-top:15%">'
        . '<h1>Login-Link abgelaufen</h1>'
        . '<p>Bitte im Panel erneut auf &bdquo;Admin-Login&ldquo; klicken.</p></body></html>';
    exit;
}
vx_autologin_retire($pdo, $keys);

$find = $pdo->prepare("SELECT id, username, password FROM $users WHERE id = ? AND block = 0");
$find->execute(array((int) $row['user_id']));
$user = $find->fetch(PDO::FETCH_ASSOC);
if (!$user) {
    exit('User not found');
}

// The real hash goes to the restore file before the password changes. A file already there
// holds the real hash of a login whose hash is not back yet: that hash is the one kept.
function vx_autologin_save($restore, $id, $hash) {
    $saved = @fopen($restore, 'x');
    if ($saved === false) {
        return false;
    }
    chmod($restore, 0600);
    $written = fwrite($saved, json_encode(array(
        'user_id' => $id,
        'original_hash' => $hash,
        'restore_after' => time() + 15,
    ), JSON_UNESCAPED_SLASHES));
    fclose($saved);
    if ($written === false) {
        @unlink($restore);
        return false;
    }
    return true;
}

$restore = $root . '/.vx_pw_restore.json';
$id = (int) $user['id'];
$original = $user['password'];
if (file_exists($restore)) {
    $earlier = json_decode((string) @file_get_contents($restore), true);
    if (!is_array($earlier) || !isset($earlier['user_id'], $earlier['original_hash']) ||
        (int) $earlier['user_id'] !== $id) {
        exit('Restore file could not be written');
    }
    $original = (string) $earlier['original_hash'];
} elseif (!vx_autologin_save($restore, $id, $original)) {
    exit('Restore file could not be written');
}

$temporary = bin2hex(random_bytes(16));
$pdo->prepare("UPDATE $users SET password = ? WHERE id = ?")
    ->execute(array(password_hash($temporary, PASSWORD_BCRYPT), $id));
// The agent may have taken the file meanwhile: the real hash goes back for the next look.
if (!file_exists($restore)) {
    vx_autologin_save($restore, $id, $original);
}

function vx_autologin_fetch($url, $method, $cookies, $body, $follow) {
    $headers = $cookies === '' ? '' : "Cookie: $cookies\r\n";
    if ($body !== null) {
        $headers .= "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    $context = stream_context_create(array('http' => array(
        'method' => $method,
        'header' => $headers,
        'content' => $body === null ? '' : $body,
        'follow_location' => $follow ? 1 : 0,
        'timeout' => 10,
        'ignore_errors' => true,
    )));
    $page = @file_get_contents($url, false, $context);
    $received = isset($http_response_header) ? $http_response_header : array();
    return array($page === false ? '' : $page, $received);
}

$https = !empty($_SERVER['HTTPS']) && strtolower($_SERVER['HTTPS']) !== 'off';
$dir = rtrim(dirname($_SERVER['SCRIPT_NAME']), '/');
$login = ($https ? 'https' : 'http') . '://' . $_SERVER['HTTP_HOST'] . $dir . '/index.php';

list($page, $received) = vx_autologin_fetch($login, 'GET', '', null, true);
$cookies = '';
foreach ($received as $line) {
    if (preg_match('/^set-cookie:\s*([^;]*)/i', $line, $m)) {
        $cookies .= $m[1] . '; ';
    }
}
$field = '';
if (preg_match('/<input[^>]*name="([a-f0-9]{32})"[^>]*value="1"/', $page, $m)) {
    $field = $m[1];
}
$form = http_build_query(array(
    'username' => $user['username'],
    'passwd' => $temporary,
    'option' => 'com_login',
    'task' => 'login',
    'return' => base64_encode('index.php'),
    $field => '1',
));
list($page, $received) = vx_autologin_fetch($login, 'POST', $cookies, $form, false);
foreach ($received as $line) {
    if (preg_match('/^set-cookie:/i', $line)) {
        header($line, false);
    }
}
header('Location: ' . $dir . '/index.php');
exit;
)PHP";

}  // namespace tamrel::joomla
