-- The Korvane Production Tool's shared ledger, schema version 1.
--
-- A station applies this itself on its first connection to an empty database (its role
-- then needs the right to create tables there, e.g. as the database's owner). A factory
-- may instead apply it once by hand:
--     psql "host=... dbname=korvane_ledger user=postgres" -f shared_ledger/schema.sql
-- Later versions add a row to schema_version; a station refuses a database whose
-- version is newer than the one it knows.

CREATE TABLE IF NOT EXISTS schema_version (
    version    integer PRIMARY KEY,
    applied_at timestamptz NOT NULL DEFAULT now()
);

-- One row per MAC identity (model code, 24-bit sequence number) that a station has
-- claimed. A number is handed out once: 'reserved' by the station that will write it,
-- 'used' once a unit carries it, 'released' when a station gave it back unused (then
-- any station may reserve it again).
CREATE TABLE IF NOT EXISTS mac_reservations (
    model_code      integer     NOT NULL CHECK (model_code BETWEEN 0 AND 255),
    sequence_number integer     NOT NULL CHECK (sequence_number BETWEEN 0 AND 16777215),
    station         text        NOT NULL,
    reserved_at     timestamptz NOT NULL DEFAULT now(),
    state           text        NOT NULL CHECK (state IN ('reserved', 'used', 'released')),
    PRIMARY KEY (model_code, sequence_number)
);
-- Auto-fill asks for every number taken (not released), in order, for all models.
CREATE INDEX IF NOT EXISTS mac_reservations_taken ON mac_reservations (sequence_number)
    WHERE state <> 'released';

-- Every ledger row of every station: the eight columns of mac_ledger.csv as the station
-- wrote them, the station's name, and when the station recorded it. row_uid is made by
-- the station (its name and a UUID), so a row sent again after a lost answer is
-- recognised and stored once.
CREATE TABLE IF NOT EXISTS ledger_rows (
    id            bigserial   PRIMARY KEY,
    row_uid       text        NOT NULL UNIQUE,
    station       text        NOT NULL,
    recorded_at   timestamptz NOT NULL,
    received_at   timestamptz NOT NULL DEFAULT now(),
    row_time      text        NOT NULL,
    ip            text        NOT NULL,
    mac           text        NOT NULL,
    new_ip        text        NOT NULL,
    pn            text        NOT NULL,
    internal_code text        NOT NULL,
    firmware      text        NOT NULL,
    status        text        NOT NULL
);
CREATE INDEX IF NOT EXISTS ledger_rows_station ON ledger_rows (station, id);

INSERT INTO schema_version (version) VALUES (1) ON CONFLICT DO NOTHING;
