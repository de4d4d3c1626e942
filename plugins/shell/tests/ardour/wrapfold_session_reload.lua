-- Wrapfold in a session that is saved, closed and opened again: a program of the shell is chosen
-- by its name as the host lists it, a parameter is set after it, and both must come back with the
-- session. The program's stored engine state must survive too: switching away from the chosen
-- program and back after the reload brings the edited value back from the shell's own records.
-- Prints one line per check and "WRAPFOLD-RELOAD-SESSION-OK" at the end.
local session_dir = os.getenv("ARDOUR_SESSION_DIR")
assert(session_dir, "ARDOUR_SESSION_DIR is not set")
local program = "Program 7"
local gate_release = 2

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the Dummy back end did not start")

local s = create_session(session_dir, "wrapfold", 48000)
assert(s, "no session")
local tracks = s:new_audio_track(1, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order,
  ARDOUR.TrackMode.Normal, true)
local proc = ARDOUR.LuaAPI.new_plugin(s, "Valvora 2", ARDOUR.PluginType.LXVST, "")
assert(not proc:isnil(), "the shell was not found among the host's plug-ins")
assert(tracks:front():add_processor_by_index(proc, 0, nil, true) == 0, "the track refused the plug-in")
local plugin = proc:to_plugininsert():plugin(0)

local preset = plugin:preset_by_label(program)
assert(preset and preset.valid, "the host lists no preset named " .. program)
assert(not preset.user and preset.uri:sub(-5) == ":0007", program .. " is listed as " .. preset.uri)
assert(plugin:load_preset(preset), "loading " .. program .. " failed")
assert(plugin:last_preset().label == program, "the host shows " .. plugin:last_preset().label)
assert(ARDOUR.LuaAPI.set_processor_param(proc, gate_release, 0.75), "setting Gate Release failed")
print("chosen", program, "gate release", ARDOUR.LuaAPI.get_processor_param(proc, gate_release))
assert(s:save_state("", false, false, false, false, false) == 0, "saving the session failed")
-- The old session's objects go before the session does.
tracks, proc, plugin = nil, nil, nil
collectgarbage()
close_session()

s = load_session(session_dir, "wrapfold")
assert(s, "the saved session did not open")
local route = s:route_by_name("Guitar")
assert(not route:isnil(), "the track is gone")
proc = route:nth_plugin(0)
assert(not proc:isnil() and proc:name() == "Valvora 2", "the shell is gone from the track")
plugin = proc:to_insert():plugin(0)

local last = plugin:last_preset()
local value = ARDOUR.LuaAPI.get_processor_param(proc, gate_release)
print("reloaded", last.label, last.uri, "gate release", value)
assert(last.valid and last.label == program, "the preset name came back as '" .. last.label .. "'")
-- The host names the plug-in's own programs by their index.
assert(last.uri:sub(-5) == ":0007", "the preset came back as " .. last.uri)
assert(math.abs(value - 0.75) < 1e-6, "Gate Release came back as " .. tostring(value))

-- The host stores the plug-in's current program beside the bank; saving the reloaded session
-- again asks the shell for it, so it must still be the chosen one.
assert(s:save_state("reloaded", false, false, false, false, false) == 0, "saving a snapshot failed")
local file = assert(io.open(session_dir .. "/reloaded.ardour", "r"), "no snapshot file")
local text = file:read("a")
file:close()
assert(text:find('last-preset-label="' .. program .. '"', 1, true), "the snapshot lost the preset name")
assert(text:find('<chunk program="7">', 1, true), "the shell's current program was not 7 after the reload")

-- The edit lives in the program's record inside the shell's bank: away to another program, whose
-- state is the untouched default, and back.
assert(plugin:load_preset(plugin:preset_by_label("Program 0")), "loading Program 0 failed")
value = ARDOUR.LuaAPI.get_processor_param(proc, gate_release)
print("program 0", "gate release", value)
assert(math.abs(value - 0.25) < 1e-6, "Program 0 has Gate Release " .. tostring(value))
assert(plugin:load_preset(plugin:preset_by_label(program)), "loading " .. program .. " again failed")
value = ARDOUR.LuaAPI.get_processor_param(proc, gate_release)
print("back to", program, "gate release", value)
assert(math.abs(value - 0.75) < 1e-6, program .. " came back with Gate Release " .. tostring(value))
print("WRAPFOLD-RELOAD-SESSION-OK")
