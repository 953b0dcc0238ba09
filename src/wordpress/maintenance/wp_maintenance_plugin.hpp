#pragma once

#include <string_view>

namespace tamrel::wordpress {

// The maintenance page, a must-use plugin. It acts only while the marker ".tamrel-maintenance"
// lies in the installation directory, and lets through what must keep working while visitors
// wait: the administration, the login, REST, cron, AJAX, XML-RPC, wp-cli, the panel's one-time
// login links and logged-in administrators.
inline constexpr std::string_view wpMaintenancePlugin = R"PHP(<?php
/**
 * Plugin Name: tamrel Maintenance
 * Description: Panel-managed maintenance page that leaves /wp-admin, login and REST endpoints reachable.
 * Author: tamrel
 * Version: 1.0.0
 */

if (!defined('ABSPATH')) {
    exit;
}
if (!file_exists(ABSPATH . '.tamrel-maintenance')) {
    return;
}

add_action('init', function () {
    if (is_admin()
        || (defined('DOING_AJAX') && DOING_AJAX)
        || (defined('DOING_CRON') && DOING_CRON)
        || (defined('REST_REQUEST') && REST_REQUEST)
        || (defined('WP_CLI') && WP_CLI)) {
        return;
    }
    if (!empty($_GET['vx_autologin'])) {
        return;
    }
    $uri = isset($_SERVER['REQUEST_URI']) ? (string) $_SERVER['REQUEST_URI'] : '';
    foreach (array('/wp-login.php', '/wp-admin', '/wp-json/', '/xmlrpc.php', '/wp-cron.php') as $open) {
        if (strpos($uri, $open) !== false) {
            return;
        }
    }
    if (is_user_logged_in() && current_user_can('manage_options')) {
        return;
    }

    if (!headers_sent()) {
        header('HTTP/1.1 503 Service Unavailable', true, 503);
        header('Status: 503 Service Unavailable');
        header('Retry-After: 600');
        header('Content-Type: text/html; charset=utf-8');
    }
    $title = function_exists('get_bloginfo') ? esc_html(get_bloginfo('name')) : 'Site';
    ?><!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><?php echo $title; ?> — Wartung</title>
<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,sans-serif;background:linear-gradient(135deg,#0b1f3a 0%,#1d3f72 100%);color:#1f2937}
.card{max-width:520px;margin:24px;padding:40px 36px;background:#fff;border-radius:16px;box-shadow:0 20px 50px rgba(0,0,0,.25);text-align:center}
.pill{display:inline-block;padding:4px 12px;border-radius:999px;background:#dcfce7;color:#166534;font-size:13px;font-weight:600;letter-spacing:.04em}
h1{font-size:24px;margin:18px 0 10px}
p{margin:0;line-height:1.6;color:#4b5563}
</style>
</head>
<body>
<div class="card">
<span class="pill">Wartung</span>
<h1>Die Website wird kurz gewartet</h1>
<p>Wir sind gleich wieder zurück. Bitte in wenigen Minuten erneut versuchen.</p>
</div>
</body>
</html>
<?php
    exit;
}, 1);
)PHP";

}  // namespace tamrel::wordpress
