#pragma once

#include <string_view>

namespace tamrel::wordpress {

// The one-time login, a must-use plugin: a request with a token the agent wrote into
// wp-content/.vx_autologin/ logs in the administrator the token names, once.
inline constexpr std::string_view wpAutologinPlugin = R"PHP(<?php
/**
 * Plugin Name: tamrel Sitedesk Auto-Login
 * Description: One-time administrator login links of the tamrel Sitedesk panel.
 *
 * Tokens are files in wp-content/.vx_autologin/, named by 64 hexadecimal characters,
 * valid 120 seconds and removed on first read.
 */

if (!defined('ABSPATH')) {
    exit;
}

add_action('init', function () {
    $token = isset($_GET['vx_autologin']) ? sanitize_text_field(wp_unslash($_GET['vx_autologin'])) : '';
    if (!is_string($token) || !preg_match('/^[a-f0-9]{64}$/', $token)) {
        return;
    }
    $expired = 'Dieser Login-Link ist abgelaufen oder ung&uuml;ltig. Bitte kehren Sie zum Panel zur&uuml;ck und klicken erneut auf &bdquo;Admin-Login&ldquo;.';
    $file = WP_CONTENT_DIR . '/.vx_autologin/' . $token;
    if (!file_exists($file)) {
        wp_die($expired, 'Login-Link ungültig', array('response' => 410));
    }
    // Taking the token is one rename: of two requests with the same link only one gets it.
    $taken = $file . '.taken-' . bin2hex(random_bytes(8));
    if (!@rename($file, $taken)) {
        wp_die($expired, 'Login-Link ungültig', array('response' => 410));
    }
    $content = @file_get_contents($taken);
    @unlink($taken);
    if ($content === false) {
        wp_die('Token konnte nicht gelesen werden.', 'Fehler', array('response' => 500));
    }
    $parts = explode(':', trim($content), 2);
    if (count($parts) !== 2) {
        wp_die('Ungültiges Token-Format.', 'Fehler', array('response' => 500));
    }
    if ((int) $parts[0] < time()) {
        wp_die($expired, 'Login-Link ungültig', array('response' => 410));
    }
    $user = get_user_by('id', (int) $parts[1]);
    if (!$user) {
        wp_die('Benutzer nicht gefunden.', 'Fehler', array('response' => 500));
    }

    // Two-factor plugins treat the new session as one that passed the second factor.
    $passed_second_factor = function ($session, $user_id) use ($user) {
        if ((int) $user_id === (int) $user->ID) {
            $session['two-factor-login'] = time();
        }
        return $session;
    };
    add_filter('attach_session_information', $passed_second_factor, 10, 2);
    wp_set_current_user($user->ID, $user->user_login);
    wp_set_auth_cookie($user->ID, false);
    remove_filter('attach_session_information', $passed_second_factor, 10);
    wp_safe_redirect(admin_url());
    exit;
}, 1);
)PHP";

}  // namespace tamrel::wordpress
