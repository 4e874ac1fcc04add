-- Runs QuORVANE in a headless Ardour session, as ardour7-lua runs a user's script.
--   ardour-session.lua list   KIND PLUGIN_ID SESSION_DIR [PRESET_NAME ...]
--       prints the plug-in's controls (CONTROL index|label|lower|upper|default|value), then loads
--       each named preset Ardour finds and prints the controls it leaves (PRESET name|label=value|...)
--   ardour-session.lua export KIND PLUGIN_ID SESSION_DIR NAME [LABEL=VALUE | preset=NAME ...]
--       feeds a test signal (ardour-test-signal.lua) through the plug-in, sets the named controls or loads the named preset
--       through Ardour, and exports
--       the session as 32-bit float WAV into SESSION_DIR/export; prints LATENCY samples (the
--       plug-in's, as Ardour holds it) and EXPORTED path
-- KIND is vst3 or lv2.

local mode, kind, pluginId, sessionDir = arg[1], arg[2], arg[3], arg[4]

local function fail (message)
	print ("FAIL " .. message)
	close_session ()
	os.exit (1)
end

AudioEngine:set_backend ("None (Dummy)", "", "")
local session = create_session (sessionDir, "quorvane", 48000)
if not session then print ("FAIL no session") os.exit (1) end

local track = session:new_audio_track (2, 2, nil, 1, "Stem", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local pluginType = kind == "lv2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3

local processor = ARDOUR.LuaAPI.new_plugin (session, pluginId, pluginType, "")
if processor:isnil () then fail ("Ardour cannot load " .. pluginId) end
track:add_processor_by_index (processor, 0, nil, true)
local plugin = processor:to_insert ():plugin (0)

local function controlIndex (label)
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_control (i) and plugin:parameter_is_input (i) and plugin:parameter_label (i) == label then
			return i
		end
	end
	return nil
end

if mode == "list" then
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_control (i) and plugin:parameter_is_input (i) then
			local _, refs = plugin:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
			local d = refs[2]
			print (string.format ("CONTROL %d|%s|%.6f|%.6f|%.6f|%.6f", i, plugin:parameter_label (i),
			                      d.lower, d.upper, d.normal, ARDOUR.LuaAPI.get_processor_param (processor, i, true)))
		end
	end

	-- The presets by the names given after the session folder, each loaded as a user picks it
	-- from Ardour's preset menu, with the controls' values it leaves.
	for i = 5, #arg do
		local preset = plugin:preset_by_label (arg[i])
		if preset ~= nil and plugin:load_preset (preset) then
			local values = {}
			for c = 0, plugin:parameter_count () - 1 do
				if plugin:parameter_is_control (c) and plugin:parameter_is_input (c) then
					values[#values + 1] = string.format ("%s=%.6f", plugin:parameter_label (c), ARDOUR.LuaAPI.get_processor_param (processor, c, true))
				end
			end
			print ("PRESET " .. arg[i] .. "|" .. table.concat (values, "|"))
		end
	end

	close_session ()
	return
end

-- Ahead of the plug-in, a signal that depends only on the position in the session, so every
-- export of the range gets the same input.
local source = ARDOUR.LuaAPI.new_luaproc (session, "QuORVANE Test Signal")
if source:isnil () then fail ("no test signal") end
track:add_processor_by_index (source, 0, nil, true)

local name = arg[5]
for i = 6, #arg do
	local label, value = arg[i]:match ("^(.-)=(.*)$")
	if label == "preset" then
		local preset = plugin:preset_by_label (value)
		if preset == nil or not plugin:load_preset (preset) then fail ("no preset " .. value) end
		goto next
	end
	local index = controlIndex (label)
	if index == nil then fail ("no control " .. label) end
	if not ARDOUR.LuaAPI.set_processor_param (processor, index, tonumber (value)) then fail ("cannot set " .. label) end
	::next::
end

session:goto_start (false)

-- The latency Ardour holds for the plug-in, as the plug-in told it.
print ("LATENCY " .. tostring (processor:to_insert ():signal_latency ()))

local export = session:simple_export ()
export:set_folder (sessionDir .. "/export")
export:set_name (name)
export:set_range (0, 48000)
if not export:set_preset ("a5d0bc6f-6e5a-4a8f-b7fd-7d1f9a2b4e01") then fail ("no export preset") end
if not export:run_export () then fail ("export failed") end

print ("EXPORTED " .. sessionDir .. "/export/" .. name .. ".wav")
close_session ()
