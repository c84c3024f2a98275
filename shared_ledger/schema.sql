-- The Korvane Production Tool's shared ledger, schema version 2.
--
-- Apply it as the ledger's owner role (the role that owns the database, which is no
-- station), never as a station's role and not as the superuser `postgres`: tables made by
-- `postgres` belong to it, and the owner then cannot grant the stations their rights.
--     psql "host=... dbname=korvane_ledger user=korvane_owner" -f schema.sql
-- then grant each station's role what docs/shared-ledger.md's "Setting it up" lists (INSERT and
-- SELECT on ledger_rows, no UPDATE there). The same file brings a database of version 1
-- up to version 2, keeping every row. A station whose role owns the database (the setup
-- of version 1) applies it itself on connecting.
-- A station refuses a database whose version is newer than the one it knows.

CREATE TABLE IF NOT EXISTS public.schema_version (
    version    integer PRIMARY KEY,
    applied_at timestamptz NOT NULL DEFAULT now()
);

-- One row per MAC identity (model code, 24-bit sequence number) that a station has
-- claimed. A number is handed out once: 'reserved' by the station that will write it,
-- 'used' once a unit carries it, 'released' when a station gave it back unused (then
-- any station may reserve it again). station_key (version 2) is the machine that holds
-- it: only that machine takes it again, marks it used or releases it.
CREATE TABLE IF NOT EXISTS public.mac_reservations (
    model_code      integer     NOT NULL CHECK (model_code BETWEEN 0 AND 255),
    sequence_number integer     NOT NULL CHECK (sequence_number BETWEEN 0 AND 16777215),
    station         text        NOT NULL,
    reserved_at     timestamptz NOT NULL DEFAULT now(),
    state           text        NOT NULL CHECK (state IN ('reserved', 'used', 'released')),
    PRIMARY KEY (model_code, sequence_number)
);
-- Auto-fill asks for every number taken (not released), in order, for all models.
CREATE INDEX IF NOT EXISTS mac_reservations_taken ON public.mac_reservations (sequence_number)
    WHERE state <> 'released';

-- Every ledger row of every station: the eight columns of mac_ledger.csv as the station
-- wrote them, the station's name, and when the station recorded it. row_uid is made by
-- the station (its name and a UUID), so a row sent again after a lost answer is
-- recognised and stored once. Stations only add rows: they may not change them.
CREATE TABLE IF NOT EXISTS public.ledger_rows (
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
CREATE INDEX IF NOT EXISTS ledger_rows_station ON public.ledger_rows (station, id);

-- Version 2: a station is a machine. Each machine registers its name here with a key it
-- made at its first start; a second machine claiming a registered name is refused.
-- Rows of version 1 have no key: the first machine to register their station's name
-- takes them over.
CREATE TABLE IF NOT EXISTS public.stations (
    station       text        PRIMARY KEY CHECK (char_length(station) BETWEEN 1 AND 64),
    station_key   text        NOT NULL CHECK (station_key ~ '^[0-9a-f]{32}$'),
    host          text        NOT NULL CHECK (char_length(host) <= 255),
    tool_version  text        NOT NULL CHECK (char_length(tool_version) <= 32),
    registered_at timestamptz NOT NULL DEFAULT now(),
    last_seen     timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE public.mac_reservations ADD COLUMN IF NOT EXISTS station_key text;
ALTER TABLE public.ledger_rows ADD COLUMN IF NOT EXISTS station_key text;
-- What this machine holds reserved (the status bar's count, the releases).
CREATE INDEX IF NOT EXISTS mac_reservations_holder ON public.mac_reservations (station_key)
    WHERE state = 'reserved';

INSERT INTO public.schema_version (version) VALUES (1), (2) ON CONFLICT DO NOTHING;

-- What a station's role may do, granted to the group role korvane_station when the
-- factory made one (docs/shared-ledger.md, "Setting it up"): each station logs in with a role of its
-- own that is a member of it. Rows are only added; reservations and the station's own
-- registration are changed in the columns named, nothing is ever deleted.
DO $$
BEGIN
    IF EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'korvane_station') THEN
        GRANT USAGE ON SCHEMA public TO korvane_station;
        GRANT SELECT ON public.schema_version TO korvane_station;
        GRANT SELECT, INSERT ON public.ledger_rows TO korvane_station;
        GRANT USAGE ON SEQUENCE public.ledger_rows_id_seq TO korvane_station;
        GRANT SELECT, INSERT, UPDATE (station, station_key, state, reserved_at)
            ON public.mac_reservations TO korvane_station;
        GRANT SELECT, INSERT, UPDATE (host, tool_version, last_seen) ON public.stations TO korvane_station;
    END IF;
END
$$;
