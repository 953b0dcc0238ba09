#pragma once

namespace tamrel::startup {

// Writes the "veltrax" log format file when it is missing (an existing file is left as it is)
// and reloads nginx.
void ensureNginxLogFormat();

// Switches the access logs of the enabled vhosts to the "veltrax" format. Only when the file
// that defines the format exists: a vhost naming an undefined format fails every later nginx
// test. The switched vhosts are tested together and all put back when nginx refuses them.
void migrateVhostsToVeltraxLogFormat();

}  // namespace tamrel::startup
