-- An audio file played from a region through QuORVANE in a headless Ardour session, as
-- ardour7-lua runs a user's script.
--   ardour-render.lua prepare SESSION_DIR LENGTH RATE
--       makes the session at RATE: one stereo track "Stem" holding one region of LENGTH samples at the
--       session's start, without fades, whose two files (one a channel) the caller then fills
--       with the audio to play; prints SOURCE and each file's path
--   ardour-render.lua render SESSION_DIR KIND PLUGIN_ID NAME LENGTH [LABEL=VALUE ...]
--       puts the plug-in (KIND vst3 or lv2) on the track, sets the named controls through Ardour and exports the
--       session's first LENGTH samples as 32-bit float WAV into SESSION_DIR/export/1, then again
--       into SESSION_DIR/export/2; prints the
--       latency Ardour holds for the plug-in and for the track (LATENCY plugin track) and EXPORTED;
--       then bounces the track with its processing and prints BOUNCED and each file's path
-- Ardour's Lua tool has no import; a region made by a bounce is a region as an import makes one.

io.stdout:setvbuf ("no")

local mode, sessionDir = arg[1], arg[2]

local function fail (message)
	print ("FAIL " .. message)
	close_session ()
	os.exit (1)
end

AudioEngine:set_backend ("None (Dummy)", "", "")

if mode == "prepare" then
	local length, rate = tonumber (arg[3]), tonumber (arg[4])
	local session = create_session (sessionDir, "quorvane", rate)
	if not session then print ("FAIL no session") os.exit (1) end

	local track = session:new_audio_track (2, 2, nil, 1, "Stem", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	local region = track:to_track ():bounce_range (0, length, ARDOUR.InterThreadInfo (), track:main_outs (), false, "source")
	if region:isnil () then fail ("no region") end

	-- A region's default fades would shape its first and last samples.
	region:to_audioregion ():set_fade_in_active (false)
	region:to_audioregion ():set_fade_out_active (false)
	track:to_track ():playlist ():add_region (region, Temporal.timepos_t (0), 1, false, 0, 0, false)

	for c = 0, region:to_audioregion ():n_channels () - 1 do
		print ("SOURCE " .. region:source (c):to_filesource ():path ())
	end

	session:save_state ("", false, false, false, false, false)
	close_session ()
	return
end

local kind, pluginId, name, length = arg[3], arg[4], arg[5], tonumber (arg[6])
local session = load_session (sessionDir, "quorvane")
if not session then print ("FAIL no session") os.exit (1) end

local track = session:route_by_name ("Stem")
if track:isnil () then fail ("no track") end

local processor = ARDOUR.LuaAPI.new_plugin (session, pluginId, kind == "lv2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3, "")
if processor:isnil () then fail ("Ardour cannot load " .. pluginId) end
track:add_processor_by_index (processor, 0, nil, true)
local plugin = processor:to_insert ():plugin (0)

for i = 7, #arg do
	local label, value = arg[i]:match ("^(.-)=(.*)$")
	local found = false
	for c = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_control (c) and plugin:parameter_is_input (c) and plugin:parameter_label (c) == label then
			if not ARDOUR.LuaAPI.set_processor_param (processor, c, tonumber (value)) then fail ("cannot set " .. label) end
			found = true
		end
	end
	if not found then fail ("no control " .. label) end
end

-- Ardour works out the track's latency, and so how far its disk reader reads ahead, in its
-- process cycles: an export started before that would not be compensated.
if not ARDOUR.LuaAPI.wait_for_process_callback (8, 4000) then fail ("the engine runs no cycles") end
for _ = 1, 10 do
	if track:signal_latency () == processor:to_insert ():signal_latency () then break end
	ARDOUR.LuaAPI.usleep (20000)
end

print ("LATENCY " .. tostring (processor:to_insert ():signal_latency ()) .. " " .. tostring (track:signal_latency ()))

-- Twice: the second time the plug-in has already played the file and the silence after it.
for pass = 1, 2 do
	session:goto_start (false)
	local export = session:simple_export ()
	export:set_folder (sessionDir .. "/export/" .. pass)
	export:set_name (name)
	export:set_range (0, length)
	if not export:set_preset ("a5d0bc6f-6e5a-4a8f-b7fd-7d1f9a2b4e01") then fail ("no export preset") end
	if not export:run_export () then fail ("export failed") end
end

print ("EXPORTED")

-- The track bounced with its processing, as Ardour's "bounce with processing" makes a region.
local bounced = track:to_track ():bounce_range (0, length, ARDOUR.InterThreadInfo (), track:main_outs (), false, "bounced")
if bounced:isnil () then fail ("no bounce") end
for c = 0, bounced:to_audioregion ():n_channels () - 1 do
	print ("BOUNCED " .. bounced:source (c):to_filesource ():path ())
end

close_session ()
