// What a customer may write into its own nginx server blocks.
#include <gtest/gtest.h>

#include "sites/directives/custom_directive_rules.hpp"

namespace tamrel::sites {
namespace {

// Each text is accepted or refused as a whole, judged for one owner. Acceptance means only that
// these rules have no objection, not that nginx would load the text: inc\lude passes here although
// nginx does not know the word. No nginx runs in this test.
TEST(CustomDirectiveRules, KeepsWhatSitesNeedAndRefusesWhatReachesOutside) {
    // Alice's application and containers listen on these ports.
    const DirectiveOwner alice{"/var/www/customers", "alice", {3000, 8080, 50051}};
    const DirectiveOwner aliceWithoutApps{"/var/www/customers", "alice", {}};
    // An empty name stands for no particular customer. The port list then no longer binds, so
    // 11334 passes, but the web server's own 7080 stays refused. Paths may lie in any customer's
    // home, yet /var/www/customers/../../etc is refused because it leaves the web root, and a log
    // in bob's home is refused because logs belong below /var/log/tamrel-sites for this owner too.
    const DirectiveOwner anyone{"/var/www/customers", ""};
    // For paths, a matching start proves nothing: /var/www/customers/alice/../bob begins with
    // alice's home and ends in bob's. A path ending in $arg_d is refused as well, since nginx
    // fills that variable from the query string of each request and the place is unknown when the
    // rules run. The same holds for $arg_f in try_files and rewrite, while plain $uri is accepted.
    struct Case {
        // Words are taken as nginx reads them: "include" in quotes is still the directive, while
        // an include behind # or a brace inside a string has no effect. The text ends up inside a
        // server block, so a closing brace without an opening one would end that block and is
        // refused. Variable names ignore case in nginx, and a named group in a regular expression
        // sets a variable too, so $TAMREL_Cache_Lang and (?<tamrel_cache_lang>...) are refused
        // like the plain set.
        const char* text;
        bool allowed;
        // Null means alice. The pointer refers to the locals above, so they have to be declared
        // before the table and outlive the loop.
        const DirectiveOwner* owner = nullptr;
    } cases[] = {
        // The feature: rewrites, returns, headers, locations, expires, try_files, proxying to
        // loopback TCP ports, the site's own PHP, paths in its own home.
        {"rewrite ^/old/(.*)$ /new/$1 last;", true},
        {"rewrite ^ https://$host$request_uri permanent;", true},
        {"return 301 https://example.com$request_uri;", true},
        {"add_header X-Frame-Options \"SAMEORIGIN\" always;\nexpires 30d;", true},
        {"location /api/ { proxy_pass http://127.0.0.1:3000/; proxy_set_header Host $host; }",
         true},
        {"location /ws { proxy_pass http://localhost:8080$request_uri; }", true},
        {"location /g { grpc_pass grpc://[::1]:50051; }", true},
        {"location / { try_files $uri $uri/ /index.php?$args; }", true},
        {"location ~ \\.php$ { fastcgi_pass unix:/run/php/php8.2-fpm-alice.sock; }", true},
        {"location /x { alias /var/www/customers/alice/public/x/; }", true},
        {"auth_basic \"x\"; auth_basic_user_file /var/www/customers/alice/.htpasswd;", true},
        {"access_log /var/log/tamrel-sites/alice/extra.log; error_log "
         "/var/log/tamrel-sites/alice/e.log warn;",
         true},
        {"access_log off;", true},
        {"disable_symlinks on;", true},
        {"if ($http_user_agent ~* bot) { return 403; }", true},
        {"# include /etc/passwd;\nadd_header X-A \"}\";", true},
        {"set $a \"${host}x\"; add_header X-B $a;", true},
        // Refused: files of nginx's choosing, embedded code, other sites.
        {"include /etc/nginx/custom.d/bob.conf;", false},
        {"\"include\" /etc/shadow;", false},
        {"inc\\lude /etc/shadow;", true},  // a different word to nginx: unknown directive
        {"location / { include fastcgi_params; }", false},
        {"root /var/www/customers/bob/public;", false},
        {"location /x { alias /etc/; }", false},
        {"root /var/www/customers/alice/../bob;", false},
        {"root /var/www/customers/alice/$arg_d;", false},
        {"auth_basic_user_file /etc/shadow;", false},
        {"ssl_certificate_key /etc/ssl/private/bob.key;", false},
        {"access_log /etc/cron.d/x;", false},
        {"access_log /var/www/customers/alice/public/a.log;", false},
        // nginx opens logs as root: never in the customer's tree, never another's directory.
        {"access_log /var/www/customers/alice/logs/a.log;", false},
        {"error_log /var/log/tamrel-sites/bob/e.log;", false},
        {"access_log /var/log/tamrel-sites/alice/../bob/x.log;", false},
        {"access_log /var/log/tamrel-sites/alice;", false},
        {"error_log syslog:server=127.0.0.1;", false},
        {"client_body_temp_path /etc/x;", false},
        {"proxy_cache_path /tmp/c keys_zone=z:1m;", false},
        {"location ~ \\.php$ { fastcgi_pass unix:/run/php/php8.2-fpm-bob.sock; }", false},
        {"location / { proxy_pass http://unix:/run/mysqld/mysqld.sock:/; }", false},
        {"location / { proxy_pass http://10.0.0.5:80; }", false},
        {"location / { proxy_pass http://$arg_host:80; }", false},
        {"location / { proxy_pass http://localhost$arg_h; }", false},
        {"location / { uwsgi_pass unix:/run/uwsgi/bob.sock; }", false},
        {"perl_modules /tmp;", false},
        {"content_by_lua_block { os.execute('id') }", false},
        {"js_import /tmp/x.js;", false},
        {"load_module /tmp/evil.so;", false},
        {"server_name bob.example;", false},
        {"listen 8080 default_server;", false},
        {"disable_symlinks off;", false},
        {"ssl_conf_command ChainCAFile /etc/shadow;", false},
        {"modsecurity_rules 'SecAuditLog /etc/x';", false},
        {"} server { listen 80; root /; } server {", false},
        {"location / { try_files /$arg_f =404; }", false},
        {"location / { try_files $uri/../../bob/public/wp-config.php =404; }", false},
        {"rewrite ^ /$arg_f last;", false},
        {"index ../../bob/public/wp-config.php;", false},
        // Refused: what reaches beyond the site's own server block.
        {"fastcgi_cache MICROCACHE; fastcgi_cache_key $request_uri;", false},
        {"fastcgi_cache_key $request_uri;", false},
        {"set $tamrel_cache_lang \"|l=de\";", false},
        {"set $TAMREL_Cache_Lang x;", false},
        {"location ~ ^/(?<tamrel_cache_lang>[a-z]+)/ { return 404; }", false},
        {"if ($uri ~ (?P<tamrel_cache_lang>.*)) { return 404; }", false},
        {"location /p { proxy_pass http://127.0.0.1:3000; proxy_cache shared; }", false},
        {"set_real_ip_from 0.0.0.0/0;", false},
        {"real_ip_header X-Forwarded-For;", false},
        {"real_ip_recursive on;", false},
        {"limit_req zone=perip burst=5;", false},
        {"limit_conn addr 10;", false},
        {"ssl_session_cache shared:SSL:10m;", false},
        {"resolver 203.0.113.53;", false},
        {"ssl_stapling_responder http://203.0.113.9/;", false},
        {"location / { proxy_pass http://127.0.0.1:7080; proxy_set_header X-Real-IP 1.2.3.4; }",
         false},
        {"location / { proxy_pass http://127.0.0.1; proxy_set_header Host bob.example; }", false},
        {"location / { proxy_pass https://localhost/; }", false},
        {"location / { proxy_pass http://[::1]:443; }", false},
        // The backend's port in another spelling, or any other spelling of the loopback
        // address, is still the web server's own.
        {"location / { proxy_pass http://127.0.0.1:07080/; }", false},
        {"location / { proxy_pass http://127.0.0.1:0000080; }", false},
        {"location / { proxy_pass http://localhost:70$arg_p; }", false},
        {"location / { proxy_pass http://127.0.0.1:99999; }", false},
        {"location / { proxy_pass http://127.1:7080; }", false},
        {"location / { proxy_pass http://127.000.000.001:3000; }", false},
        {"location / { proxy_pass http://0x7f.1:3000; }", false},
        {"location / { proxy_pass http://2130706433:7080; }", false},
        {"location / { proxy_pass http://[::ffff:127.0.0.1]:7080; }", false},
        {"location / { proxy_pass http://[0:0::1]:7080; }", false},
        {"location / { proxy_pass http://0.0.0.0:7080; }", false},
        {"location / { fastcgi_pass 127.0.0.1:07080; }", false},
        {"location / { proxy_pass http://127.0.0.1:03000/; }", true},
        {"location / { proxy_pass http://127.0.0.1:3000${request_uri}; }", true},
        // Loopback ports that are not the customer's: the host's services and other customers'.
        {"location / { proxy_pass http://127.0.0.1:11334/; }", false},
        {"location / { proxy_pass http://localhost:8081/api/v1/; }", false},
        {"location ~ \\.php$ { fastcgi_pass 127.0.0.1:9000; }", false},
        {"location / { grpc_pass grpc://[::1]:3306; }", false},
        {"location / { proxy_pass http://127.0.0.1:3000/; }", false, &aliceWithoutApps},
        {"location / { proxy_pass http://127.0.0.1:11334/; }", true, &anyone},
        {"location / { proxy_pass http://127.0.0.1:7080/; }", false, &anyone},
        // Kept: caching and limits of the site's own answers.
        {"fastcgi_cache_valid 200 1m; fastcgi_no_cache $cookie_session; limit_rate 100k;", true},
        // No one in particular: paths may name any customer's home, nothing outside.
        {"root /var/www/customers/bob/public;", true, &anyone},
        {"access_log /var/log/tamrel-sites/bob/x.log;", true, &anyone},
        {"access_log /var/www/customers/bob/logs/x.log;", false, &anyone},
        {"access_log /tmp/x.log;", false, &anyone},
        {"root /var/www/customers/../../etc;", false, &anyone},
    };
    for (const Case& c : cases) {
        // Names the row for the error code check below, which prints no text of its own.
        SCOPED_TRACE(c.text);
        auto got = checkCustomDirectives(c.text, c.owner ? *c.owner : alice);
        // The error is read only after a refusal, because a result that holds a value has no error
        // to read.
        EXPECT_EQ(got.has_value(), c.allowed) << (got ? "" : got.error().text());
        if (!got) {
            // Whatever rule a text breaks, the refusal counts as invalid input, so callers can
            // tell a forbidden directive from a failure of the check itself.
            EXPECT_TRUE(errorIs(got.error(), ErrorCode::invalidInput));
        }
    }
}

}  // namespace
}  // namespace tamrel::sites
