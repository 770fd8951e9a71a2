// Tunables of the lockstep sample. Both nodes must run the same values.
const INPUT_DELAY = 3;        // a node's input for tick t is sent while it simulates tick t - INPUT_DELAY
const CRC_SLOTS = 32;         // save slots used round robin for the per-tick CRC
const JOIN_SLOT = 40;         // slot the host saves when a node joins
const SPARE_SLOT = 35;        // a save right after a rollback, to compare with the slot's CRC
const RESIM_EVERY = 200;      // every so many ticks the host rolls back and re-simulates
const RESIM_SPAN = 20;        // ... this many ticks
const TICKS_AFTER_JOIN = 1000;
const SOLO_TICKS = 150;       // the host plays alone at least this long before a node may join
const REPLAY_TAG = 0x4C4B5350;  // "LKSP"
const REPLAY_VERSION = 1;
const REPLAY_SAVE_EVERY = 250;
const ELEMENT_TICK = 1;
const ELEMENT_SAVE = 2;
const SPAWNERS = 6;
const ARENA = 0x640000;       // arena side: 100.0 in 16.16 fixed point
