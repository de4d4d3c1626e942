-- Emberamp on an audio track of a new session on the Dummy back end: its six knobs by name, Drive
-- set and read back, and a roll of the transport. The calling script looks for the final
-- "EMBERAMP-SESSION-OK".
local session = dofile(assert(os.getenv("ARDOUR_PLUGIN_SESSION"), "ARDOUR_PLUGIN_SESSION is not set"))
session.check({
  name = "Emberamp", session = "emberamp", count = 7,
  labels = { [0] = "Gain", [1] = "Bass", [2] = "Mids", [3] = "Treble", [4] = "Presence", [5] = "Drive" },
  parameter = 5, start = 1.0, value = 0.25,
  marker = "EMBERAMP-SESSION-OK",
})
