#pragma once

// A stand-in PrestaShop shop for the host tests: app/config/parameters.php naming the shop's
// database and account, a back-office directory, and a config/config.inc.php whose classes stand
// in for the shop's own (employees 3 and 5 exist; the cookie's write() sends what it was given as
// the header X-Fixture-Cookie, and the admin directory as X-Fixture-Admin-Dir).
#include <fstream>
#include <string>

#include "support/host_tools.hpp"

namespace tamrel::test {

inline std::string psParameters(const std::string& database, const std::string& user,
                                const std::string& password, const std::string& prefix) {
    return "<?php return array('parameters' => array(\n"
           "  'database_host' => '127.0.0.1',\n"
           "  'database_name' => '" +
           database +
           "',\n"
           "  'database_user' => '" +
           user +
           "',\n"
           "  'database_password' => '" +
           password +
           "',\n"
           "  'database_prefix' => '" +
           prefix +
           "',\n"
           "));\n";
}

inline constexpr const char* psFixtureConfig = R"PHP(<?php
class Validate { public static function isLoadedObject($o) { return is_object($o) && !empty($o->id); } }
class Tools { public static function getRemoteAddr() { return $_SERVER['REMOTE_ADDR']; } }
class Configuration { public static function get($k) { return $k === 'PS_SHOP_DEFAULT' ? '2' : false; } }
class Employee {
    public $id; public $email; public $id_profile; public $passwd; public $remote_addr;
    public function __construct($id) {
        $known = array(3 => array('a3@shop.test', 1, 'hash-3'), 5 => array('a5@shop.test', 1, 'hash-5'));
        if (isset($known[$id])) {
            $this->id = $id;
            list($this->email, $this->id_profile, $this->passwd) = $known[$id];
        }
    }
}
class EmployeeSession {}
class Cookie {
    public $fields = array();
    public function __set($k, $v) { $this->fields[$k] = $v; }
    public function registerSession($session) { throw new Exception('no session table'); }
    public function write() { header('X-Fixture-Cookie: ' . json_encode($this->fields)); }
}
class Context {
    public $employee; public $cookie; private static $one;
    public static function getContext() {
        if (!self::$one) { self::$one = new Context(); self::$one->cookie = new Cookie(); }
        return self::$one;
    }
}
header('X-Fixture-Admin-Dir: ' . _PS_ADMIN_DIR_);
)PHP";

// Lays the shop out in `dir` (owned by `user`), with the back-office directory `admin`.
inline void makePSShop(const std::string& user, const std::string& dir, const std::string& admin,
                       const std::string& parameters) {
    shell("install -d -o " + user + " -g " + user + " " + dir + "/app/config " + dir + "/config " +
          dir + "/" + admin);
    std::ofstream(dir + "/app/config/parameters.php") << parameters;
    std::ofstream(dir + "/config/config.inc.php") << psFixtureConfig;
    std::ofstream(dir + "/" + admin + "/index.php") << "<?php echo 'back office';";
    shell("chown -R " + user + ":" + user + " " + dir);
}

// A stand-in of the shop's classes that work on its real tables, for a login the back office
// must accept: the employee is read from `employee` (id_employee, email, id_profile, passwd),
// registerSession() adds a row to `employee_session` (id_employee_session, id_employee, token),
// and write() sends the cookie, signed with the fixture's key as the shop encrypts it, for the
// back-office directory. isLoggedBack() accepts a cookie whose signature holds, whose password
// hash is the employee's and whose session row exists, as the shop's own check does.
inline constexpr const char* psBackOfficeConfig = R"PHP(<?php
$psParameters = require dirname(__DIR__) . '/app/config/parameters.php';
$psParameters = $psParameters['parameters'];
$psDb = new PDO('mysql:host=' . $psParameters['database_host'] . ';dbname=' . $psParameters['database_name'],
    $psParameters['database_user'], $psParameters['database_password'], array(PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION));
function ps_table($name) { return '`' . $GLOBALS['psParameters']['database_prefix'] . $name . '`'; }
class Validate { public static function isLoadedObject($o) { return is_object($o) && !empty($o->id); } }
class Tools { public static function getRemoteAddr() { return $_SERVER['REMOTE_ADDR']; } }
class Configuration { public static function get($k) { return $k === 'PS_SHOP_DEFAULT' ? '1' : false; } }
class Employee {
    public $id; public $email; public $id_profile; public $passwd; public $remote_addr;
    public function __construct($id) {
        $find = $GLOBALS['psDb']->prepare('SELECT email, id_profile, passwd FROM ' . ps_table('employee') . ' WHERE id_employee = ?');
        $find->execute(array((int) $id));
        if ($row = $find->fetch(PDO::FETCH_ASSOC)) {
            $this->id = (int) $id;
            $this->email = $row['email'];
            $this->id_profile = (int) $row['id_profile'];
            $this->passwd = $row['passwd'];
        }
    }
}
class EmployeeSession {}
class Cookie {
    const NAME = 'PrestaShop-fixture-admin';
    const KEY = 'fixture cookie key';
    private $content = array();
    public function __construct() {
        $raw = isset($_COOKIE[self::NAME]) ? (string) $_COOKIE[self::NAME] : '';
        $parts = explode('.', $raw, 2);
        if (count($parts) === 2 && hash_equals(hash_hmac('sha256', $parts[1], self::KEY), $parts[0])) {
            $this->content = json_decode(base64_decode($parts[1]), true) ?: array();
        }
    }
    public function __set($k, $v) { $this->content[$k] = $v; }
    public function __get($k) { return isset($this->content[$k]) ? $this->content[$k] : null; }
    public function registerSession($session) {
        $token = bin2hex(random_bytes(20));
        $GLOBALS['psDb']->prepare('INSERT INTO ' . ps_table('employee_session') . ' (id_employee, token) VALUES (?, ?)')
            ->execute(array((int) $this->content['id_employee'], $token));
        $this->content['session_id'] = (int) $GLOBALS['psDb']->lastInsertId();
        $this->content['session_token'] = $token;
    }
    public function write() {
        $payload = base64_encode(json_encode($this->content));
        setcookie(self::NAME, hash_hmac('sha256', $payload, self::KEY) . '.' . $payload,
            array('path' => dirname($_SERVER['SCRIPT_NAME']) . '/', 'httponly' => true));
    }
    public function isLoggedBack() {
        if (empty($this->content['id_employee']) || empty($this->content['session_id'])) {
            return false;
        }
        $employee = new Employee($this->content['id_employee']);
        $session = $GLOBALS['psDb']->prepare('SELECT COUNT(*) FROM ' . ps_table('employee_session') . ' WHERE id_employee_session = ? AND id_employee = ? AND token = ?');
        $session->execute(array($this->content['session_id'], $employee->id, (string) $this->content['session_token']));
        return Validate::isLoadedObject($employee) && hash_equals($employee->passwd, (string) $this->content['passwd'])
            && (int) $session->fetchColumn() === 1;
    }
}
class Context {
    public $employee; public $cookie; private static $one;
    public static function getContext() {
        if (!self::$one) { self::$one = new Context(); self::$one->cookie = new Cookie(); }
        return self::$one;
    }
}
)PHP";

// The back office's entry page over psBackOfficeConfig: the dashboard for a logged-in cookie,
// else the way to the login page.
inline constexpr const char* psBackOfficeEntry = R"PHP(<?php
define('_PS_ADMIN_DIR_', __DIR__);
require dirname(__DIR__) . '/config/config.inc.php';
$cookie = Context::getContext()->cookie;
if (!$cookie->isLoggedBack()) {
    header('Location: index.php?controller=AdminLogin');
    exit;
}
echo 'Dashboard of employee ' . (int) $cookie->id_employee;
)PHP";

}  // namespace tamrel::test
