ardour {
	["type"]    = "dsp",
	name        = "QuORVANE Test Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "Quorvane Audio",
	description = [[Noise that depends only on the position in the session, loud and quiet by turns, so every export of the same range gets the same input.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

-- A sample's value from its position alone: an integer hash, scaled to -1..1.
local function noise (position, channel)
	local x = (position * 2654435761 + channel * 40503) % 4294967296
	x = ((x ~ (x >> 15)) * 2246822519) % 4294967296
	x = x ~ (x >> 13)
	return (x % 16777216) / 8388608.0 - 1.0
end

function dsp_run (ins, outs, n_samples)
	local rolling = Session:transport_rolling ()
	local start = Session:transport_sample ()

	for c = 1, #outs do
		local out = outs[c]:array ()
		for i = 1, n_samples do
			local position = start + i - 1
			if rolling and position >= 0 then
				-- Loud, then quiet enough for the bleed stage, every 4096 samples.
				local level = ((position // 4096) % 3 == 2) and 0.01 or 0.6
				out[i] = level * noise (position, c)
			else
				out[i] = 0.0
			end
		end
	end
end
