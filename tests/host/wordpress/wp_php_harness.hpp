#pragma once

// Runs one of the agent's must-use plugins under php8.2 inside a stand-in of the WordPress
// functions they call, one request at a time, and reports what the request got back.
#include <string>

#include "core/json/json.hpp"

namespace tamrel::test {

// The stand-in. The request is the JSON in WP_SCENARIO: "abspath" (the installation directory
// with a trailing "/"), "home", "server", "get", "post", "cookie", "users" (existing user ids),
// "logged_in", "is_admin", "wp_cli", and "proof" ({"slug", "expires_in", "tamper": "" |
// "signature" | "expiry"}: a hide-login proof cookie made here from the slug, independently of
// the plugin). The plugin (WP_PLUGIN) is loaded, then its plugins_loaded and init callbacks run.
// The answer printed is JSON: "status", "headers", "cookies", "redirect", "login", "session",
// "die" and "body".
inline constexpr const char* wpPluginHarness = R"PHP(<?php
$scenario = json_decode(getenv('WP_SCENARIO'), true);
$outcome = array('status' => null, 'headers' => array(), 'cookies' => array(), 'redirect' => null,
    'login' => null, 'session' => null, 'die' => null, 'body' => '');
$actions = array();
$filters = array();

define('ABSPATH', $scenario['abspath']);
define('WP_CONTENT_DIR', $scenario['abspath'] . 'wp-content');
if (!empty($scenario['wp_cli'])) {
    define('WP_CLI', true);
}
$_SERVER = array_merge($_SERVER, isset($scenario['server']) ? $scenario['server'] : array());
$_GET = isset($scenario['get']) ? $scenario['get'] : array();
$_POST = isset($scenario['post']) ? $scenario['post'] : array();
$_COOKIE = isset($scenario['cookie']) ? $scenario['cookie'] : array();
if (isset($scenario['proof'])) {
    $p = $scenario['proof'];
    $expires = time() + $p['expires_in'];
    $signature = hash_hmac('sha256', (string) $expires, $p['slug']);
    if ($p['tamper'] === 'signature') {
        $signature[0] = $signature[0] === 'a' ? 'b' : 'a';
    }
    if ($p['tamper'] === 'expiry') {
        $expires += 60;
    }
    $_COOKIE['tamrel_hl_' . substr(md5($p['slug']), 0, 12)] = $expires . '.' . $signature;
}

function add_action($hook, $cb, $priority = 10) { $GLOBALS['actions'][$hook][] = $cb; }
function add_filter($hook, $cb, $priority = 10, $args = 1) { $GLOBALS['filters'][$hook] = $cb; }
function remove_filter($hook, $cb, $priority = 10) { unset($GLOBALS['filters'][$hook]); }
function sanitize_text_field($s) { return trim(strip_tags((string) $s)); }
function wp_unslash($s) { return is_string($s) ? stripslashes($s) : $s; }
function wp_die($message, $title = '', $args = array()) {
    $GLOBALS['outcome']['status'] = isset($args['response']) ? $args['response'] : 500;
    $GLOBALS['outcome']['die'] = $message;
    exit;
}
function get_user_by($field, $id) {
    return in_array($id, $GLOBALS['scenario']['users'] ?? array(), true)
        ? (object) array('ID' => $id, 'user_login' => 'admin' . $id) : false;
}
function wp_set_current_user($id, $name = '') { $GLOBALS['outcome']['login'] = $id; }
function wp_set_auth_cookie($id, $remember = false) {
    $session = array('expiration' => time() + 3600);
    if (isset($GLOBALS['filters']['attach_session_information'])) {
        $session = $GLOBALS['filters']['attach_session_information']($session, $id);
    }
    $GLOBALS['outcome']['session'] = $session;
}
function wp_safe_redirect($url) {
    $GLOBALS['outcome']['status'] = 302;
    $GLOBALS['outcome']['redirect'] = $url;
    return true;
}
function admin_url() { return $GLOBALS['scenario']['home'] . '/wp-admin/'; }
function home_url() { return $GLOBALS['scenario']['home']; }
function is_admin() { return !empty($GLOBALS['scenario']['is_admin']); }
function is_user_logged_in() { return !empty($GLOBALS['scenario']['logged_in']); }
function current_user_can($cap) { return is_user_logged_in() && $cap === 'manage_options'; }
function get_bloginfo($what) { return 'Alice <Blog>'; }
function esc_html($s) { return htmlspecialchars($s, ENT_QUOTES); }
function status_header($code) { $GLOBALS['outcome']['status'] = $code; }
function nocache_headers() { $GLOBALS['outcome']['headers'][] = 'Cache-Control: no-cache'; }
function is_ssl() { return false; }
function harness_header($line, $replace = true, $code = 0) {
    $GLOBALS['outcome']['headers'][] = $line;
    if ($code) {
        $GLOBALS['outcome']['status'] = $code;
    }
}
function harness_setcookie($name, $value, $options) {
    $GLOBALS['outcome']['cookies'][$name] = array('value' => $value, 'options' => $options);
    return true;
}

register_shutdown_function(function () {
    $o = $GLOBALS['outcome'];
    $o['status'] = $o['status'] === null ? 200 : $o['status'];
    $o['body'] = (string) ob_get_clean();
    echo json_encode($o);
});
ob_start();
// header() and setcookie() write nothing a command-line run can read back.
$code = preg_replace('/(?<![\w$>])(header|setcookie)\(/', 'harness_$1(', file_get_contents(getenv('WP_PLUGIN')));
eval('?>' . $code);
foreach (array('plugins_loaded', 'init') as $hook) {
    foreach ($actions[$hook] ?? array() as $cb) {
        $cb();
    }
}
)PHP";

}  // namespace tamrel::test
