-- The line's PostgreSQL database for the stations' forwarders and zv-report.
-- Run once on the line's server, as the database superuser:
--   sudo -u postgres psql -v ON_ERROR_STOP=1 -f examples/line-server.sql
-- then give each role its password without it landing in a file or the shell
-- history (psql prompts twice):
--   sudo -u postgres psql -c '\password zv_station'
--   sudo -u postgres psql -c '\password zv_report'
--   sudo -u postgres psql -c '\password zv_line'
--
-- zv_station: what a station's forwarder needs and no more. It may connect to
-- the database "line" only (pg_hba.conf names it for that database alone),
-- and create and fill its tables in the schema "zv": the forwarder makes
-- them on first contact and inserts its rows there. No superuser, no other
-- database, no roles, nothing in the schema "public".
-- zv_report: reads those tables, for zv-report; it changes nothing.
-- The forwarder, as the tables' owner, also upgrades them: tables an older
-- release made get the item rows' name and message columns at the first
-- contact of a newer station.
-- zv_line: reads them too, for zv-line's live page; every session it opens
-- is read-only as well, so a slip in a query cannot write.

CREATE ROLE zv_station LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION;
CREATE ROLE zv_report LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION;
CREATE ROLE zv_line LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION;
ALTER ROLE zv_line SET default_transaction_read_only = on;
CREATE DATABASE line ENCODING 'UTF8' TEMPLATE template0;

\connect line

REVOKE ALL ON DATABASE line FROM PUBLIC;
GRANT CONNECT ON DATABASE line TO zv_station, zv_report, zv_line;
REVOKE ALL ON SCHEMA public FROM PUBLIC;

CREATE SCHEMA zv;
GRANT USAGE, CREATE ON SCHEMA zv TO zv_station;
GRANT USAGE ON SCHEMA zv TO zv_report, zv_line;
ALTER ROLE zv_station IN DATABASE line SET search_path = zv;
ALTER ROLE zv_report IN DATABASE line SET search_path = zv;
ALTER ROLE zv_line IN DATABASE line SET search_path = zv;
-- The tables the forwarder creates can be read by the report.
ALTER DEFAULT PRIVILEGES FOR ROLE zv_station IN SCHEMA zv GRANT SELECT ON TABLES TO zv_report, zv_line;
