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

}  // namespace tamrel::test
