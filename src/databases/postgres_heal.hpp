#pragma once

namespace tamrel::databases {

// Starts PostgreSQL when a cluster is configured (a postgres::clusterConfsGlob() file and
// pg_lsclusters present) but "pg_isready -q" finds it down, logging the outcome.
void healPostgreSQLIfDown();

}  // namespace tamrel::databases
