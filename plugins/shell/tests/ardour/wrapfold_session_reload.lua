-- Wrapfold in a session that is saved, closed and opened again. One of the shell's programs is
-- chosen by the name the host lists for it, a user preset named "Crunch" (an engine state of that
-- preset name, as the host keeps user presets of plug-ins whose programs are chunks) is loaded
-- into it by name, and a parameter is set after it. After the reload the host still shows the
-- preset's name, the values are back, the engine's state still carries the preset name, and the
-- chosen program's record in the shell holds the preset's values.
-- Prints one line per check and "WRAPFOLD-RELOAD-SESSION-OK" at the end.
local session = dofile(assert(os.getenv("ARDOUR_PLUGIN_SESSION"), "ARDOUR_PLUGIN_SESSION is not set"))
local session_dir = os.getenv("ARDOUR_SESSION_DIR")
assert(session_dir, "ARDOUR_SESSION_DIR is not set")
local config_dir = os.getenv("XDG_CONFIG_HOME")
assert(config_dir, "XDG_CONFIG_HOME is not set")
local program = "Program 7"
local preset_name = "Crunch"
local gate_threshold, gate_release = 1, 2

-- Standard base64, for the chunks the host stores that way.
local function base64(text, decode)
  local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
  local out = {}
  if decode then
    text = text:gsub("[^%w%+/]", "")
    for i = 1, #text, 4 do
      local n, count = 0, 0
      for j = i, i + 3 do
        local c = text:sub(j, j)
        n = n << 6
        if c ~= "" then n = n | (alphabet:find(c, 1, true) - 1); count = count + 1 end
      end
      local bytes = string.char((n >> 16) & 255, (n >> 8) & 255, n & 255)
      out[#out + 1] = bytes:sub(1, count - 1)
    end
  else
    for i = 1, #text, 3 do
      local a, b, c = text:byte(i, i + 2)
      local n = (a << 16) | ((b or 0) << 8) | (c or 0)
      for k = 0, 3 do
        if k <= #text - i + 1 then
          local v = (n >> (18 - 6 * k)) & 63
          out[#out + 1] = alphabet:sub(v + 1, v + 1)
        else
          out[#out + 1] = "="
        end
      end
    end
  end
  return table.concat(out)
end

-- The user preset, where the host looks for the presets of the shell's ID before the first
-- preset query: Gate Release 400 ms (0.75 of its range), and the preset's name in the state.
local state = '<?xml version="1.0" standalone="no" ?><Preset PresetName="' .. preset_name ..
  '"><Input GateRelease="400.000000" GateThreshold="0.000010" Input="1.000000" /></Preset>\0'
local presets_dir = config_dir .. "/ardour7/presets"
assert(os.execute("mkdir -p '" .. presets_dir .. "'"), "no preset folder")
local presets = assert(io.open(presets_dir .. "/vst-1450137446", "w"), "cannot write the user preset")
presets:write('<?xml version="1.0" encoding="UTF-8"?>\n<VSTPresets>\n  <ChunkPreset uri="VST:1450137446:x1"',
  ' version="1" label="', preset_name, '" numParams="22">', base64(state), '</ChunkPreset>\n</VSTPresets>\n')
presets:close()

local s, track = session.open("wrapfold")
local proc, plugin = session.insert(s, track, "Valvora 2")

local preset = plugin:preset_by_label(program)
assert(preset and preset.valid, "the host lists no preset named " .. program)
assert(not preset.user and preset.uri:sub(-5) == ":0007", program .. " is listed as " .. preset.uri)
assert(plugin:load_preset(preset), "loading " .. program .. " failed")
assert(plugin:last_preset().label == program, "the host shows " .. plugin:last_preset().label)
local user = plugin:preset_by_label(preset_name)
assert(user and user.valid and user.user, "the host lists no user preset named " .. preset_name)
assert(plugin:load_preset(user), "loading " .. preset_name .. " failed")
local value = ARDOUR.LuaAPI.get_processor_param(proc, gate_release)
print("chosen", program, preset_name, "gate release", value)
assert(math.abs(value - 0.75) < 1e-6, preset_name .. " gave Gate Release " .. tostring(value))
assert(ARDOUR.LuaAPI.set_processor_param(proc, gate_threshold, 0.5), "setting Gate Threshold failed")
assert(s:save_state("", false, false, false, false, false) == 0, "saving the session failed")
-- The old session's objects go before the session does.
track, proc, plugin = nil, nil, nil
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
value = ARDOUR.LuaAPI.get_processor_param(proc, gate_release)
local threshold = ARDOUR.LuaAPI.get_processor_param(proc, gate_threshold)
print("reloaded", last.label, last.uri, "gate release", value, "gate threshold", threshold)
assert(last.valid and last.label == preset_name, "the preset name came back as '" .. last.label .. "'")
assert(last.user and last.uri == "VST:1450137446:x1", "the preset came back as " .. last.uri)
assert(math.abs(value - 0.75) < 1e-6, "Gate Release came back as " .. tostring(value))
-- The engine keeps its settings on steps of its own, a little off the host's number.
assert(math.abs(threshold - 0.5) < 1e-4, "Gate Threshold came back as " .. tostring(threshold))

-- The host stores the plug-in's current program beside the bank; saving the reloaded session
-- again asks the shell for it, so it must still be the chosen one.
assert(s:save_state("reloaded", false, false, false, false, false) == 0, "saving a snapshot failed")
local file = assert(io.open(session_dir .. "/reloaded.ardour", "r"), "no snapshot file")
local text = file:read("a")
file:close()
assert(text:find('last-preset-label="' .. preset_name .. '"', 1, true), "the snapshot lost the preset name")
local chunk = text:match('<chunk program="7">([^<]*)</chunk>')
assert(chunk, "the shell's current program was not 7 after the reload")
-- The bank the shell handed out again holds the engine's state with the preset's name.
assert(base64(chunk, true):find('PresetName="' .. preset_name .. '"', 1, true),
  "the engine's state lost the preset name " .. preset_name)

-- The preset's values live in the chosen program's record in the shell: away to another program,
-- whose state is the untouched default, and back.
assert(plugin:load_preset(plugin:preset_by_label("Program 0")), "loading Program 0 failed")
value = ARDOUR.LuaAPI.get_processor_param(proc, gate_release)
print("program 0", "gate release", value)
assert(math.abs(value - 0.25) < 1e-6, "Program 0 has Gate Release " .. tostring(value))
assert(plugin:load_preset(plugin:preset_by_label(program)), "loading " .. program .. " again failed")
value = ARDOUR.LuaAPI.get_processor_param(proc, gate_release)
print("back to", program, "gate release", value)
assert(math.abs(value - 0.75) < 1e-6, program .. " came back with Gate Release " .. tostring(value))
print("WRAPFOLD-RELOAD-SESSION-OK")
