-- Loads Wrapfold (showing the engine's name) on an audio track of a new session on the Dummy
-- back end, checks the engine's parameters, sets one and reads it back, and rolls the transport.
-- Prints one line per check and "WRAPFOLD-SESSION-OK" at the end.
local session_dir = os.getenv("ARDOUR_SESSION_DIR")
assert(session_dir, "ARDOUR_SESSION_DIR is not set")

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the Dummy back end did not start")

local s = create_session(session_dir, "wrapfold", 48000)
assert(s, "no session")

local tracks = s:new_audio_track(1, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order,
  ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
local proc = ARDOUR.LuaAPI.new_plugin(s, "Valvora 2", ARDOUR.PluginType.LXVST, "")
assert(not proc:isnil(), "the shell was not found among the host's plug-ins")
assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "the track refused the plug-in")

local plugin = proc:to_plugininsert():plugin(0)
print("name", plugin:name(), "maker", plugin:maker(), "parameters", plugin:parameter_count())
assert(plugin:name() == "Valvora 2")
assert(plugin:parameter_count() == 22, "parameter count " .. plugin:parameter_count())
assert(plugin:parameter_label(2) == "Gate Release", "parameter 2 is " .. plugin:parameter_label(2))
assert(plugin:parameter_label(11) == "Cab A: Output Pan", "parameter 11 is " .. plugin:parameter_label(11))
assert(plugin:parameter_label(19) == "Wah A: Mode", "parameter 19 is " .. plugin:parameter_label(19))

local before = ARDOUR.LuaAPI.get_processor_param(proc, 2)
assert(math.abs(before - 0.25) < 1e-6, "Gate Release starts at " .. tostring(before))
assert(ARDOUR.LuaAPI.set_processor_param(proc, 2, 0.75), "setting Gate Release failed")
local after = ARDOUR.LuaAPI.get_processor_param(proc, 2)
print("gate release", before, after)
assert(math.abs(after - 0.75) < 1e-6, "Gate Release reads back " .. tostring(after))

s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(400000)
local rolled = s:transport_sample()
print("rolling", s:transport_rolling(), rolled)
assert(s:transport_rolling() and rolled > 0, "the transport did not roll")
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
assert(math.abs(ARDOUR.LuaAPI.get_processor_param(proc, 2) - 0.75) < 1e-6, "Gate Release changed while rolling")
print("WRAPFOLD-SESSION-OK")
