#include "engine/dsp/studio/TransientRestorer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace quorvane::studio
{

namespace
{
    // Bins per band at an FFT of 1024 (about 43 Hz a bin): single bins in the lows, where a kick's
    // and a bass's notes are, widening to about 2 kHz at the top. The bins have the same width at
    // every rate (the FFT grows with it), so the same counts serve all.
    constexpr int bandWidths[] = { 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 6, 6,
                                   6, 8, 8, 8, 12, 12, 12, 16, 16, 16, 24, 24, 24, 32, 32, 32, 48, 48, 48, 38 };
    static_assert (sizeof (bandWidths) / sizeof (bandWidths[0]) == TransientRestorer::numBands);

    constexpr float energyFloor = 1.0e-12f;   // -120 dB: below it a band counts as silent
    constexpr float clipRange = 10.0f;        // ln of energy: level differences beyond 43 dB say no more
    constexpr float levelSpan = 13.8f;        // ln of energy: 60 dB, the depth below a frame's loudest band that counts
    constexpr float maxBoost = 1.4f;          // the gains' range, ln of amplitude: +12 dB ...
    constexpr float maxCut = 2.5f;            // ... and -22 dB
    constexpr float steadyBelow = 0.23f;      // ln of energy, 1 dB: a band that swings less is left alone ...
    constexpr float steadyFrom = 0.69f;       // ... and one that swings 3 dB or more is restored in full

    // How much the music is smeared, from how fast its clear onsets rise: a band's peak within
    // 20 dB of the frame's loudest band that climbed 30 dB within riseBack frames counts, and its
    // rise runs from 20 dB under the peak to 3 dB under it. The quickest quarter of what the last
    // dozen seconds showed tells the smearing's length (music's own slow attacks fill the rest).
    constexpr float riseFrom = 4.6f;          // ln of energy: 20 dB
    constexpr float riseTo = 0.69f;           // 3 dB
    constexpr float riseDeep = 6.9f;          // 30 dB
    constexpr float riseLoud = 4.6f;          // 20 dB
    constexpr float riseKeep = 1.0f - 1.0f / 2000.0f;   // the histogram's fading per frame
    constexpr float risePrior = 2.0f;         // frames: the estimate before any onset
    constexpr float riseHalf = 20.0f;         // onsets seen for a confidence of one half
    constexpr float riseQuantile = 0.25f;

    // No boost ahead of an onset: a band that will still climb 6 dB or more within the look-ahead
    // is before its attack, where the smearing put what was not there; from 3 dB down its gain may
    // rise in full.
    constexpr float climbFree = 0.69f;        // ln of energy: 3 dB
    constexpr float climbLocked = 1.38f;      // 6 dB

    // BEGIN WEIGHTS
    // The regression's weights, as fitted by bench/transient/model.py and written by export.py:
    // one row of numHidden per input, the inputs' normalisation folded in.
    constexpr float inputWeights[] = {
        0.260007411f, 0.745913446f, -0.0789680481f, 0.0684277937f, -0.0923881456f, 0.0427117385f, -0.371645033f, -0.00175889605f,
        0.0601141453f, -0.8137995f, 0.00798791461f, 0.285618454f, 0.593973637f, -0.0939555168f, 0.0787381157f, -0.133522674f,
        0.032754574f, 0.0855244398f, 0.0258429367f, -0.211908355f, -0.0225689039f, -0.233089492f, -0.0591826998f, -0.0684703588f,
        -0.0247771889f, 0.36858359f, 0.0157394558f, 0.252745926f, -0.262981564f, -0.0413753018f, -0.84566766f, -0.0905599371f,
        -0.0967705995f, 0.0543349385f, 0.0175903905f, 0.100259572f, 0.0380641147f, 0.0383610986f, -0.0648416877f, -0.0680474043f,
        0.128666535f, -0.197714224f, -0.0644419119f, -0.185785294f, 0.0709885806f, 0.0095507782f, 0.0380810425f, -0.370736539f,
        -0.0155182192f, 0.175733984f, -0.354088515f, -0.209253445f, 0.00949286018f, 0.0269000046f, -0.0755966306f, -0.184439003f,
        -0.0307367407f, -0.990709007f, -0.0213135481f, 0.147215366f, 0.012304062f, 0.0315374993f, -0.199486047f, 0.0211840514f,
        -0.0762697384f, 0.372829884f, -0.0261997655f, 0.0308077876f, -0.0226313137f, -0.166495651f, 0.16118376f, 0.00316369673f,
        0.0613262206f, 0.222083718f, 0.0525773577f, 0.347472578f, -0.364355952f, 0.0264020544f, 0.0235203467f, -0.428643107f,
        0.0104084015f, -0.0211108383f, 0.0715559721f, 0.0800829381f, 0.010766387f, 0.0960752219f, -0.0967933759f, -0.0284102596f,
        0.0248874146f, 0.177838281f, 0.014629608f, 0.00740393903f, 0.0889355764f, -0.111609161f, -0.139051467f, 0.195627689f,
        -0.133449957f, -0.181628913f, 0.0411604308f, -0.0343185402f, 0.0408602096f, -0.132152721f, 0.13928844f, 0.0538814925f,
        0.0810029879f, 0.28334254f, -0.0351521783f, 0.163803056f, -0.142440706f, -0.0526481867f, -0.0156413727f, 0.14516446f,
        -0.00550594553f, 0.0678863898f, -0.0149187827f, -0.0581243597f, 0.013156021f, 0.284769028f, -0.189950928f, -0.0452399589f,
        0.0348949879f, -0.735674143f, -0.014537137f, -0.0950838178f, -0.117858052f, -0.0357487462f, 0.00323726377f, 0.394773036f,
        -0.131742805f, 0.0292802416f, 0.021989638f, -0.0147951916f, -0.0261532348f, 0.0326384418f, 0.129170582f, -0.00360541465f,
        0.0144037986f, 0.0958902463f, -0.00351109356f, 0.297590703f, -0.112535536f, 0.0370025784f, -0.0109332986f, 0.261087149f,
        -0.0178463794f, -0.158225462f, 0.0525343381f, 0.0791961923f, -0.0477424972f, 0.118425548f, -0.0914109945f, 0.0955853388f,
        0.0031415706f, 0.058813002f, 0.00979459845f, -0.0590732284f, -0.0646254271f, -0.0393228345f, -0.00305420323f, 0.0216203164f,
        -0.00463286368f, -0.155668542f, -0.00205767574f, 0.111924425f, 0.00469586486f, -0.00320274895f, -0.0668151751f, 0.00203726278f,
        -0.114661835f, -0.0534430593f, 0.0583651476f, 0.156699225f, -0.0192579851f, -0.0359079055f, 0.00954718236f, 0.278838605f,
        0.0357481055f, 0.0477434471f, 0.118724696f, -0.00113600644f, 0.0188730955f, 0.2131152f, 0.0771093071f, 0.0755166411f,
        -0.037486691f, -0.178196862f, 0.0134546356f, -0.0443183966f, -0.00782336574f, 0.0178473052f, 0.0871811509f, 0.0195234437f,
        -0.017879216f, 0.130372345f, -0.0574221425f, -0.0181938838f, 0.0111041525f, 0.0204655882f, 0.0220221635f, -0.000781120558f,
        0.0712234676f, -0.0958304554f, -0.0204414912f, 0.125947997f, -0.0239895135f, 0.0299064051f, 0.00791746192f, 0.110234439f,
        -0.0189054832f, -0.0305803493f, 0.135417938f, 0.00811522175f, -0.0196396653f, -0.00987981446f, -0.0577905439f, 0.0428089872f,
        0.010319544f, 0.0865184218f, -0.00900519826f, -0.122771174f, 0.0308081899f, -0.0957751647f, 0.139181525f, -0.108305164f,
        0.0019305544f, -0.163670152f, 0.0805125087f, -0.0718653873f, 0.0208489653f, 0.0754011869f, 0.0157899987f, -0.0243900307f,
        -0.0556961074f, 0.0360234715f, 0.0173080135f, 0.0849574953f, 0.022496745f, 0.00997108687f, -0.0313872434f, -0.100196749f,
        0.000772316591f, -0.0404238477f, -0.00425155088f, 0.0571923219f, 0.0495614596f, 0.185564339f, -0.000901490625f, 0.120667666f,
        -0.0115395766f, 0.0505381078f, 0.0263966676f, -0.244637325f, 0.0145162623f, 0.0643491894f, 0.000859401771f, -0.0640088096f,
        -0.0114105446f, 0.0363352858f, -0.0296830069f, -0.0231925715f, -0.0522668585f, 0.0807502642f, -0.042736724f, -0.00755566964f,
        0.0541609488f, 0.058972504f, -0.0400851294f, 0.20673801f, 0.0222941041f, -0.0221078806f, -0.0586225763f, -0.0201256834f,
        0.0356855206f, 0.109075263f, -0.0921527892f, 0.075746052f, 0.0118094562f, 0.0460182205f, -0.101455078f, 0.063771449f,
        -0.00603397004f, -0.0847267583f, -0.00812439807f, -0.0888299346f, -0.044250574f, 0.00783429109f, -0.0591859408f, 0.0954221562f,
        0.0935540199f, -0.0537310429f, -0.00999578461f, 0.0700830147f, 0.0385523215f, 0.0303384271f, -0.0495667011f, -0.0177127998f,
        -0.0459153727f, 0.00900717825f, -0.0205631498f, 0.0857478455f, -0.0321304724f, -0.0207638498f, 0.0356333517f, -0.0227521695f,
        -0.0363693312f, 0.128591582f, 0.0397084206f, 0.0359813832f, -0.0484521389f, 0.1638484f, 0.0507085286f, -0.0332846642f,
        0.0247042365f, 0.00045057325f, 0.0254187342f, 0.0523956455f, 0.00668832567f, -0.0262737162f, -0.0911612511f, 0.0906047001f,
        0.135688826f, 0.0134306243f, -0.00797946285f, -0.00603009434f, -0.033990819f, -0.0191982724f, -0.154821381f, 0.0267098788f,
        -0.0616720319f, -0.0524582565f, -0.0042530708f, 0.0754974261f, -0.036660336f, 0.0490154698f, 0.0454358198f, -0.0760693327f,
        0.0125997271f, 0.0101691671f, 0.0718485564f, 0.00458721677f, 0.0227703787f, -0.0372605398f, 0.105013706f, -0.0174470134f,
        0.0250860397f, 0.00623586215f, -0.000962553197f, 0.013025905f, -0.0743097067f, -0.0246662199f, -0.122826256f, 0.0826567262f,
        0.135134026f, -0.0230737254f, 0.038125962f, 0.0595129542f, 0.0183620565f, 0.0129934307f, -0.0906631723f, 0.0233209375f,
        -0.0523213819f, -0.0986852571f, 0.00653279107f, -0.0210454315f, -0.0246451348f, -0.00826184172f, 0.0690443814f, -0.0233974066f,
        -0.0227983668f, 0.0472697318f, 0.0486266688f, 0.0134083591f, -0.00708389096f, 0.022910282f, 0.104231402f, 0.0193587989f,
        -0.0276870821f, 0.109182134f, -0.0164836347f, 0.051661998f, 0.0373600461f, -0.0480570421f, 0.00254138652f, 0.03564905f,
        0.117631637f, -0.0579230525f, -0.041229222f, 0.0272017773f, 0.0389871411f, 0.025920501f, -0.10016232f, -0.0287852902f,
        0.024838822f, 0.0527116582f, -0.0104258042f, 0.0213784985f, -0.00169432838f, -0.0230136346f, 0.0445532985f, -0.0217396691f,
        0.0313587971f, -0.0416491926f, 0.0253366139f, -0.104258262f, 0.0210859254f, 0.0169428326f, -0.00761796674f, 0.0152563425f,
        0.0249293409f, 0.0758104399f, 0.00441428693f, -0.0464764684f, -0.0369191393f, 0.0494585298f, 0.0644157156f, 0.0256428923f,
        -0.0306127276f, -0.0764851794f, 0.0177890174f, -0.0547573231f, -0.0114920596f, -0.0134783769f, 0.0076229726f, 0.0153119825f,
        0.00477644382f, 0.0187742282f, 0.0113411173f, 0.0618145987f, -0.0957902595f, -0.0117408447f, -0.00316926837f, 0.0207768325f,
        -0.0138002438f, 0.0153666148f, -0.0047664321f, -0.0433674231f, 0.00920152105f, 0.0201087184f, -0.0135886008f, -0.0037153021f,
        -0.0269700326f, 0.016599929f, -0.0188079588f, -0.0118178846f, 0.0877202898f, -0.0546888933f, -0.0747640654f, -0.0838890225f,
        -0.0135712828f, 0.0418632925f, -0.0222350731f, -0.0256136879f, -0.0387357436f, -0.0374685004f, -0.0109087806f, -0.0307056233f,
        0.0305476096f, -0.011693188f, 0.00355128199f, 0.0286364891f, 0.0112374667f, 0.0167322885f, 0.00396351889f, -0.00650039176f,
        0.00445993058f, -0.028139174f, -0.0169475731f, 0.0275697224f, -0.0249620657f, -0.0534286834f, -0.0483280905f, 0.0290680863f,
        0.0201290399f, 0.029636709f, 0.00978970621f, 0.051300332f, 0.0235830247f, -0.00832505058f, -0.0513349436f, -0.153721675f,
        -0.11663162f, 0.0254851133f, 0.012155463f, -0.0167706516f, 0.0258637592f, -0.143653244f, 0.0882781744f, 0.0148883099f,
        -0.00732885627f, 0.00211610622f, 0.00816259813f, 0.0612822957f, 0.0636471063f, 0.00893900078f, -0.0694880784f, 0.00597659498f,
        0.00234659086f, 0.0692552403f, -0.0986608565f, -0.00602059485f, 0.00923980214f, -0.104269251f, -0.0291362796f, 0.0176885799f,
        -0.00771176629f, -0.18614769f, -0.00278410874f, 0.0879731774f, 0.0115194758f, 0.0913398713f, 0.0853789896f, -0.209901989f,
        0.0828197673f, 0.140298665f, -0.0381831452f, 0.00195933809f, -0.0919288397f, 0.0589729026f, -0.0841342285f, 0.0100422082f,
        0.0918328539f, -0.295091301f, 0.03405549f, 0.0664970502f, 0.00606878847f, -0.00740363309f, 0.0537018105f, 0.115337819f,
        0.0158725642f, -0.013533934f, 0.0592561923f, -0.0412161238f, 0.00883942097f, 0.22847791f, -0.145363539f, 0.0550509468f,
        -0.0380156599f, -0.14713484f, 0.0303733554f, -0.0327640623f, 0.0500808507f, -0.097768493f, 0.0341554508f, 0.0201441422f,
        -0.797138989f, -1.13656294f, 0.0544236973f, 0.107054792f, 0.0646602884f, -0.120165974f, 0.620859683f, 0.0154788457f,
        -0.142588779f, -0.636709273f, 0.0107310368f, 0.576402009f, -1.22813034f, 0.028166296f, -0.158559293f, 0.523560643f,
        0.0146132978f, -0.0553229079f, -0.113133505f, 0.153850317f, 0.0334207155f, -0.164850697f, 0.142378062f, 0.149274036f,
        0.0309118927f, -0.293174356f, -0.0145330969f, -0.194747657f, -0.444308758f, 0.450020075f, -0.800277352f, 0.543550253f,
        0.011406255f, -0.0224244501f, -0.00193933002f, 0.0317990892f, 0.00982376561f, 0.0302127842f, -0.0232410785f, 0.00266416906f,
        0.100155905f, 0.73199594f, 0.0025512455f, 0.041897811f, 0.0268962476f, -0.0111754993f, 0.00906762574f, -0.00429873029f,
        0.00274996273f, 0.000884059467f, -0.0647855774f, -0.0560117364f, -0.00139399071f, -0.0119843055f, -0.123585187f, -0.0286607016f,
        -0.0099335406f, -0.161787704f, 0.00759541709f, -0.0167087354f, -0.103937455f, 0.0892670155f, -0.063678354f, -0.03391717f,
        0.203273103f, 0.184549809f, 0.0130795874f, 0.0416530259f, -0.00487796031f, 0.0439737663f, -0.16489768f, -0.00286678993f,
        -0.00254162611f, -0.33722803f, -0.00621750439f, -0.0111138728f, 0.140224785f, -0.014963828f, 0.0361045226f, 0.028155772f,
        0.00676396769f, 0.170033112f, -0.0130629856f, -0.0164515488f, 0.02214377f, -0.00999468192f, 0.0128169712f, -0.0695144758f,
        0.0173079614f, -0.206128195f, 0.0026697719f, -0.0275915619f, 0.0127506414f, -0.0364858843f, 0.107868761f, -0.190039262f,
        -0.0660525337f, 0.0956187919f, -0.0156825967f, -0.0429320298f, -0.0223727673f, 0.019155683f, 0.0298033543f, -0.00533374585f,
        0.034744475f, 0.217858866f, -0.0178186577f, 0.0537879765f, 0.0348342173f, -0.0356844291f, -0.0135573661f, -0.0841637552f,
        -0.00673740823f, -0.0233434606f, 0.0257244837f, 0.0453575104f, 0.0153946551f, -0.0526976772f, -0.0572276711f, 0.00939374603f,
        0.0107115237f, 0.164606452f, 0.00886203721f, -0.0544525124f, 0.0410439521f, -0.06513118f, -0.0257089231f, 0.044675f,
        -0.0691930056f, -0.220688626f, 0.00316604157f, 0.0424628332f, -0.0143416179f, 0.0254018828f, 0.121359967f, -0.00302726682f,
        0.0260619689f, 0.143857837f, 0.00106736482f, 0.0527978502f, -0.236247301f, 0.00912765972f, 0.0705919042f, 0.115019366f,
        0.0313434452f, -0.0157343522f, 0.0116134332f, -0.0391190425f, 0.0306610446f, 0.0152626289f, -0.00469066808f, -0.0305334963f,
        0.00648679305f, 0.0495004132f, 0.00400557416f, -0.0511682518f, 0.0263673365f, 0.0718994588f, -0.151980191f, 0.184461996f,
        0.0600428209f, -0.102686003f, -0.0115097398f, 0.0138103431f, -0.0120970374f, 0.0393516347f, -0.0138621507f, -0.00177132548f,
        -0.00720598223f, 0.33529678f, 0.00408880552f, -0.0576348901f, -0.139601678f, 0.0348783806f, 0.0479110405f, 0.0768488348f,
        -0.0080403015f, 0.0907572359f, 0.0137627926f, -0.0679253861f, -0.0162044745f, 0.153168067f, 0.0213119686f, 6.24343375e-05f,
        -0.00114707591f, -0.0287819188f, -0.0232730992f, -0.149580166f, -0.00254298002f, 0.0449896865f, -0.2190312f, 0.079579331f,
        -0.120305717f, -0.278869271f, -0.0383052193f, -0.0140471952f, 0.0035216629f, 0.0406163074f, 0.0940058157f, -0.0310630277f,
        0.0936861187f, -0.50650388f, 0.00478656171f, 0.116077721f, -0.0178905353f, -0.00727060298f, -0.002563152f, -0.0584981777f,
        -0.0178999249f, -0.15690282f, -0.121178307f, -0.215410993f, -0.0222511198f, 0.162904948f, -0.119475298f, 0.0403544009f,
        -0.0338164717f, 0.0464215726f, -0.0105079962f, 0.030971026f, -0.0116913142f, 0.0377172157f, 0.286961049f, 0.0737869218f,
        -0.216987804f, -0.0792295635f, 0.0224901345f, -0.118251331f, -0.023355782f, 0.373699307f, -0.061674621f, -0.0131427301f,
        0.112950668f, 0.338294983f, 0.0451737046f, -0.455841362f, -0.156128123f, 0.0374305435f, -0.109926522f, -0.246615455f,
        -0.0183086302f, -0.472077072f, -0.107578397f, -0.196886197f, 0.057073079f, -0.343585551f, 0.111556955f, -0.199926883f,
        0.0520154536f, 0.316106677f, -0.0213361681f, -0.258831263f, -0.0824151859f, 0.343133569f, 0.467979163f, 0.225551933f,
        0.226577058f, 0.220932931f, 0.0114415251f, 0.110016577f, 0.0246129818f, 0.0837823302f, 0.151309028f, -0.0321562961f,
        -0.477177292f, -0.492682993f, -0.00824254472f, 0.0414143354f, 0.208095968f, 0.0211799163f, 0.0965426862f, 0.101491936f,
        0.0213232879f, 0.0217747279f, 0.00535231549f, 0.205333218f, -0.0409324318f, -0.220644295f, 0.484173685f, 0.0261226203f,
        0.0136748767f, -0.0482894145f, 0.00940416194f, 0.0106225684f, 0.267664671f, 0.101413012f, -0.117249697f, -0.164316237f,
        2.03272414f, -0.351347238f, -0.00816823542f, 0.133641914f, 0.00196276116f, 0.370717555f, -0.964389682f, -0.163906068f,
        -0.217067346f, 3.10280728f, 0.0840543285f, -0.415212512f, 0.118320011f, -0.0399371348f, 0.468814284f, -0.204404041f,
        -0.0164253674f, -0.0085523352f, 0.13399826f, 0.00281487638f, -0.00628054934f, 0.692679346f, 0.219501272f, 0.156839684f,
        0.0673762262f, 0.490215898f, -0.0483688824f, 0.383474112f, 0.704926789f, -0.427847803f, 1.17826259f, 0.143352881f };
    constexpr float frameWeights[] = {
        -2.48726368f, 0.0434541777f, 0.0915759951f, -0.393085569f, 0.204301342f, -0.182429776f, 2.86980367f, 0.0564747676f,
        6.02849245f, 0.645842969f, 0.048883047f, 0.998103082f, -2.19396281f, 0.198260099f, -0.394885242f, 1.83785212f,
        0.04561349f, -4.27651358f, -3.84643912f, 0.710869968f, 0.180089071f, -4.33301353f, -7.75014734f, 3.88231659f,
        0.134644061f, -5.83223772f, -0.075572595f, -0.606327832f, -1.10547197f, 1.36082923f, 1.16923845f, 2.30125713f,
        -3.23414803f, -0.343174934f, 0.187140271f, -0.202125564f, 0.166069269f, 0.118409663f, 4.74054813f, -0.0122807445f,
        1.79110897f, -0.168068945f, 0.225377783f, -0.0485546626f, -2.22006178f, 0.385679513f, -0.444312721f, -0.405236691f,
        0.0931846276f, -3.30432844f, -3.64890718f, -0.00344907027f, -0.0504389741f, 2.15450406f, -2.27723622f, 1.98399282f,
        0.179662362f, -3.698627f, -0.159625947f, -0.366034031f, -1.11671925f, -0.0427832901f, 0.213540241f, 2.74460006f,
        -0.900103211f, -0.100217231f, -0.095771797f, 1.10009372f, -0.0176038798f, 0.912739158f, 2.8206737f, 0.171646699f,
        -1.66677463f, 0.676913857f, 0.0853195935f, -0.751041353f, -1.4700222f, 0.00635773037f, 0.263643414f, 0.429196715f,
        -0.112914175f, 0.0684377328f, -1.26558864f, 0.243227676f, 0.0538027324f, 2.29010034f, 2.00969982f, 0.502310276f,
        -0.18734242f, 0.314430028f, -0.0844218805f, 0.791320086f, 0.600776196f, -0.0709613785f, -0.145331696f, 1.75313079f,
        0.64977473f, -0.354595333f, 0.113004871f, 0.922052205f, 0.00730144791f, -0.403845459f, -0.099744454f, 0.0230772309f,
        -0.552249551f, 0.0338933095f, 0.0100583928f, -1.6089834f, -0.19195497f, 0.0436429307f, 0.235162631f, 0.90270561f,
        0.0503956228f, -0.418269783f, 1.80779064f, 0.140130386f, 0.0231541656f, 0.86719811f, -0.0743932873f, 0.741243839f,
        0.128032982f, 0.569978654f, 0.202965513f, 0.345183313f, -0.065602988f, 0.0273675509f, 1.55838847f, -0.362228394f,
        0.0976973027f, 0.0336664431f, 0.0459611639f, 0.181463733f, 0.0595283024f, -0.918006122f, -0.398266464f, 0.0339904614f,
        -0.139481634f, -0.00830263831f, 0.0113796312f, -1.20054352f, -0.435655147f, 0.0448383912f, 0.664179802f, -0.0916503295f,
        -0.00370825571f, 0.0612295382f, 0.263321429f, -0.685631573f, 0.0196141116f, 1.67930293f, 0.0414595008f, 0.371519268f,
        0.00462236907f, 0.948352695f, -0.0387771279f, 0.383937508f, -0.14170523f, 0.0972476304f, -0.391641617f, 0.225764006f,
        -0.00212222245f, 0.233780786f, -0.013541826f, 0.0867166668f, -0.0395960473f, -2.693856f, -0.168253064f, 0.00135744445f,
        -0.843496919f, 0.178063974f, -0.00529883336f, -0.921547234f, 0.460824549f, 0.0230177492f, 0.405925661f, -0.473131269f,
        -0.0201665387f, 0.497535467f, 0.564109564f, 0.663323879f, 0.00284263329f, 1.56342578f, 0.0408277623f, 0.415623099f,
        -0.0222739335f, 0.571470797f, 0.0153291542f, 1.10974681f, -0.151396543f, -0.0562910661f, -0.372593522f, 0.461152524f,
        -0.0311028901f, 1.07688463f, -0.0186984558f, -1.30186319f, 0.00556532759f, -0.469573587f, -0.0479340404f, 0.0207297411f,
        -0.0116033694f, 0.225768268f, 0.0416096449f, -1.55621517f, 0.395528018f, 0.0197592825f, -1.78331065f, -1.14021921f,
        0.0236224309f, 0.166855648f, 1.0006175f, 0.745840251f, 0.0446579866f, 1.35218239f, -0.0303595643f, 0.147681728f,
        0.0246085431f, 0.215086535f, -0.00754469773f, 0.192769751f, -0.222092733f, 0.014291293f, 0.135904104f, -0.173678324f,
        -0.0793856904f, -0.0395090207f, 0.0172373112f, -0.549035549f, 0.0244529452f, 0.218015388f, 0.033271011f, -0.11241065f,
        0.0425652862f, 0.708368242f, -0.00096452079f, -0.602624416f, -0.0195593536f, 0.0342466608f, -0.971778929f, 0.757822275f,
        -0.0234883036f, -0.365772843f, 0.508811295f, 0.517380297f, 0.0412748381f, 2.49712753f, -0.154928103f, -0.399002641f,
        0.0036450203f, 0.18526575f, -0.0432170108f, 0.204059154f, -0.289313763f, 2.6143837f, 0.0203403123f, 0.044969108f,
        -0.0910334289f, -0.136979997f, 0.0277149808f, 1.69509614f, 0.0243366547f, 0.581122279f, 0.00436360389f, 0.0527587272f,
        0.094809033f, -0.0538890772f, 0.0288397074f, 0.0289140586f, -0.00737144984f, 0.1162882f, -0.344000399f, -1.6004889f,
        -0.00579714915f, 0.0786548257f, 0.225498632f, 1.64104199f, -0.0265446678f, 0.481065065f, 0.0232787784f, -0.0990017429f,
        -0.00897769071f, 0.0401745103f, -0.0532231629f, 1.15371764f, 0.042408742f, 0.137975737f, 0.108939841f, -0.130418107f,
        -0.0871180221f, 0.463448375f, -0.0319815129f, 1.11608207f, 0.0115471175f, 0.391060919f, 0.0227092374f, 0.0149409678f,
        -0.660911024f, 0.0966232121f, 0.0627366826f, -0.552877426f, 0.0115586463f, 0.0010340414f, 0.375379086f, 0.117132008f,
        -0.0405400693f, 0.975897074f, -0.00519346027f, 0.354263484f, -0.0469452329f, -1.0698787f, 0.851352751f, 0.085006468f,
        -0.0320160836f, -0.0495113954f, 0.012551588f, -0.653589964f, 0.11365968f, -0.598748446f, 0.0339645892f, -0.0218465924f,
        0.699695051f, -0.0280488376f, 0.0660783648f, 0.571365595f, 0.0173309259f, 0.148443326f, -0.292396665f, 0.0547759682f,
        0.0114885643f, 0.167903692f, 0.0352714434f, -0.391400248f, -0.0568211339f, 0.103077382f, 0.847234905f, 0.429038972f,
        -0.0470116772f, 0.116021581f, -0.257320762f, -1.55289173f, -0.00368554844f, -0.759983718f, 0.305373162f, -0.625904083f,
        -0.0290463679f, -0.226173699f, -0.0267077163f, -0.932114005f, 0.0132721206f, 1.85479391f, 0.493030488f, -0.448295057f,
        -0.862889051f, -0.189717546f, -0.0465953313f, 0.686927259f, -0.0327498056f, -0.503993094f, 0.819087863f, 0.00449892273f,
        1.10019279f, 0.799731731f, -0.0237986296f, -0.705024958f, -0.400250375f, -0.103020236f, -0.745566308f, -0.115261212f,
        -0.01842013f, 0.840373814f, -0.129243135f, -0.570077002f, 0.00237524672f, 0.0131067364f, -1.50240541f, -0.575984478f,
        -0.0103475777f, 0.157893091f, 0.00918034278f, 0.471817285f, -2.45962477f, 2.24504519f, 0.523075044f, -0.0609038882f };
    constexpr float hiddenBias[] = {
        4.75766802f, 1.9113934f, 0.0495757572f, -1.70571673f, -0.11211969f, 2.50184727f, -2.01083589f, -0.196470484f,
        -5.81205177f, -4.61793137f, -0.00241233781f, 4.66059589f, 3.71323633f, -0.0892670453f, 2.07661486f, 0.408932775f,
        0.0195478424f, -1.28560328f, 0.789432704f, 2.61111379f, -0.0201389454f, -5.22710991f, 8.09324837f, 0.143931508f,
        0.0418398157f, 0.0620729923f, 0.0182276424f, -1.36104608f, 6.73483849f, -3.95155191f, -1.52891231f, -3.40665865f };
    constexpr float outputWeights[] = {
        -0.0322826318f, 0.0258650407f, 0.00024313941f, -0.0434651673f, -0.00155028549f, 0.0328864418f, 0.0339354575f, 0.00210997858f,
        -0.0817800388f, 0.023923004f, -0.000206478115f, 0.0247954857f, -0.0324602984f, -0.0104231862f, 0.0603563972f, -0.0198987704f,
        -0.00162195368f, 0.0319949985f, 0.0366172269f, -0.0411177985f, -0.0017001027f, 0.0253504403f, -0.0695635527f, 0.0365797468f,
        0.000577545376f, -0.017902093f, 0.000257871288f, 0.0247698911f, -0.0312002394f, 0.0293920506f, 0.0195239484f, -0.0397496894f };
    constexpr float outputBias = 0.0227362998f;
    // END WEIGHTS

    static_assert (sizeof (inputWeights) / sizeof (float) == TransientRestorer::numLocalInputs * TransientRestorer::numHidden);
    static_assert (sizeof (frameWeights) / sizeof (float) == TransientRestorer::numFrameInputs * TransientRestorer::numHidden);

    float clip (float x, float lo, float hi) noexcept { return std::min (hi, std::max (lo, x)); }

    // tanh to within 1e-4 without a library call per hidden unit: a rational (Pade) approximation,
    // clamped to +-1.
    float fastTanh (float x) noexcept
    {
        x = x < -9.0f ? -9.0f : x;
        x = x > 9.0f ? 9.0f : x;
        const auto x2 = x * x;
        const auto p = x * (135135.0f + x2 * (17325.0f + x2 * (378.0f + x2)));
        const auto q = 135135.0f + x2 * (62370.0f + x2 * (3150.0f + x2 * 28.0f));
        const auto t = p / q;
        return t < -1.0f ? -1.0f : (t > 1.0f ? 1.0f : t);
    }

    // fastTanh over one band's hidden units; four at a time where SSE is there (the compiler will
    // not turn the clamps into min and max by itself while floating-point traps are honoured).
    void tanhInPlace (float* x) noexcept
    {
        static_assert (TransientRestorer::numHidden % 4 == 0);
       #if defined (__SSE2__)
        const auto lo = _mm_set1_ps (-9.0f), hi = _mm_set1_ps (9.0f), one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f);
        for (int h = 0; h < TransientRestorer::numHidden; h += 4)
        {
            const auto v = _mm_min_ps (hi, _mm_max_ps (lo, _mm_load_ps (x + h)));
            const auto v2 = _mm_mul_ps (v, v);
            const auto p = _mm_mul_ps (v, _mm_add_ps (_mm_set1_ps (135135.0f), _mm_mul_ps (v2, _mm_add_ps (_mm_set1_ps (17325.0f), _mm_mul_ps (v2, _mm_add_ps (_mm_set1_ps (378.0f), v2))))));
            const auto q = _mm_add_ps (_mm_set1_ps (135135.0f), _mm_mul_ps (v2, _mm_add_ps (_mm_set1_ps (62370.0f), _mm_mul_ps (v2, _mm_add_ps (_mm_set1_ps (3150.0f), _mm_mul_ps (v2, _mm_set1_ps (28.0f)))))));
            _mm_store_ps (x + h, _mm_min_ps (one, _mm_max_ps (minusOne, _mm_div_ps (p, q))));
        }
       #else
        for (int h = 0; h < TransientRestorer::numHidden; ++h)
            x[h] = fastTanh (x[h]);
       #endif
    }
}

void TransientRestorer::prepare (const StudioLayout& layout, int numChannels)
{
    hopSize = layout.hopSize;
    numBins = layout.numBins;

    bandStart[0] = 0;
    bandsUsed = 0;
    for (int b = 0; b < numBands; ++b)
    {
        const auto end = std::min (numBins, bandStart[(size_t) b] + bandWidths[b]);
        bandStart[(size_t) b + 1] = end;
        if (end > bandStart[(size_t) b])
            bandsUsed = b + 1;
    }

    // Each bin's gain runs linearly from the centre of the band below it to the next band's, so
    // the gains never step from bin to bin (a step would spread a steady tone into sidebands).
    binBand.assign ((size_t) numBins, 0);
    binWeight.assign ((size_t) numBins, 0.0f);
    for (int k = 0; k < numBins; ++k)
    {
        auto centre = [this] (int b) { return 0.5f * (float) (bandStart[(size_t) b] + bandStart[(size_t) b + 1] - 1); };
        int b = 0;
        while (b + 2 < bandsUsed && centre (b + 1) <= (float) k)
            ++b;
        binBand[(size_t) k] = b;
        binWeight[(size_t) k] = bandsUsed < 2 ? 0.0f : clip (((float) k - centre (b)) / (centre (b + 1) - centre (b)), 0.0f, 1.0f);
    }

    channels.assign ((size_t) std::max (1, numChannels), Channel {});
    for (auto& c : channels)
        c.delayed.assign ((size_t) ((lookAheadFrames + 1) * numBins), {});

    reset();
}

void TransientRestorer::reset() noexcept
{
    const auto silent = std::log (energyFloor);
    for (auto& c : channels)
    {
        for (auto& frame : c.levels)
            frame.fill (silent);
        c.flux.fill (0.0f);
        c.rises.fill (0.0f);
        c.riseEstimate = risePrior;
        c.riseConfidence = 0.0f;
        std::fill (c.delayed.begin(), c.delayed.end(), std::complex<float> {});
    }
    framesSeen = 0;
}

void TransientRestorer::computeLevels (const std::complex<float>* bins, float frameGain, float* levels) const noexcept
{
    const auto scale = frameGain * frameGain;
    float loudest = std::log (energyFloor);
    for (int b = 0; b < numBands; ++b)
    {
        float energy = 0.0f;
        for (int k = bandStart[(size_t) b]; k < bandStart[(size_t) b + 1]; ++k)
            energy += std::norm (bins[k]);
        levels[b] = std::log (energy * scale + energyFloor);
        loudest = std::max (loudest, levels[b]);
    }

    // Further down than 60 dB below the loudest band lies the window's leakage, whose flicker
    // says nothing about the music: it is held at that depth.
    for (int b = 0; b < numBands; ++b)
        levels[b] = std::max (levels[b], loudest - levelSpan);
}

void TransientRestorer::bandGains (const Channel& channel, float amount, float* gains) const noexcept
{
    // The levels of the frames the inputs look at, from historyFrames before the frame leaving now
    // (lookAheadFrames older than the newest) to the newest.
    const auto newest = framesSeen - 1;
    constexpr int seen = historyFrames + lookAheadFrames + 1;
    std::array<const float*, seen> frames {};   // frames[historyFrames + d]: the frame d after the one leaving
    for (int i = 0; i < seen; ++i)
    {
        const auto number = newest - lookAheadFrames - historyFrames + i;
        frames[(size_t) i] = channel.levels[(size_t) (((number % levelFrames) + levelFrames) % levelFrames)].data();
    }
    auto at = [&frames] (int offset) { return frames[(size_t) (historyFrames + offset)]; };

    // What the whole frame shows, the same for every band: the spectral flux around it.
    std::array<float, numHidden> frameSum {};
    std::copy (hiddenBias, hiddenBias + numHidden, frameSum.begin());
    for (int i = 0; i < fluxFrames; ++i)
    {
        const auto number = newest - i;
        const auto x = channel.flux[(size_t) (((number % fluxFrames) + fluxFrames) % fluxFrames)];
        const auto* w = frameWeights + i * numHidden;
        for (int h = 0; h < numHidden; ++h)
            frameSum[(size_t) h] += x * w[h];
    }
    {
        // The reading of the smearing, drawn toward the prior while few onsets were heard.
        const auto reading = channel.riseConfidence * channel.riseEstimate + (1.0f - channel.riseConfidence) * risePrior;
        const auto* w = frameWeights + fluxFrames * numHidden;
        for (int h = 0; h < numHidden; ++h)
            frameSum[(size_t) h] += reading * w[h];
    }

    const auto* now = at (0);
    float loudest = now[0];
    for (int b = 1; b < bandsUsed; ++b)
        loudest = std::max (loudest, now[b]);

    alignas (32) float in[numBands][numLocalInputs];
    std::array<float, numBands> gate {}, boostRoom {};
    for (int b = 0; b < bandsUsed; ++b)
    {
        const auto lo = std::max (0, b - 1), hi = std::min (bandsUsed - 1, b + 1);
        const auto l = now[b];
        auto* x = in[b];
        int n = 0;

        float recentMax = l;
        for (int j = 1; j <= historyFrames; ++j)
        {
            const auto past = at (-j)[b];
            x[n++] = clip (l - past, -clipRange, clipRange);
            recentMax = std::max (recentMax, past);
        }
        float climb = 0.0f;
        for (int d = 1; d <= lookAheadFrames; ++d)
        {
            x[n++] = clip (at (d)[b] - l, -clipRange, clipRange);
            climb = std::max (climb, at (d)[b] - l);
        }
        boostRoom[(size_t) b] = clip ((climbLocked - climb) / (climbLocked - climbFree), 0.0f, 1.0f);

        x[n++] = clip (now[lo] - l, -clipRange, clipRange);
        x[n++] = clip (now[hi] - l, -clipRange, clipRange);
        x[n++] = clip (now[lo] - at (-1)[lo], -clipRange, clipRange);
        x[n++] = clip (now[hi] - at (-1)[hi], -clipRange, clipRange);
        x[n++] = clip (now[lo] - at (-4)[lo], -clipRange, clipRange);
        x[n++] = clip (now[hi] - at (-4)[hi], -clipRange, clipRange);
        x[n++] = clip (l - recentMax, -clipRange, 0.0f);
        x[n++] = clip (l - loudest, -2.0f * clipRange, 0.0f) * 0.5f;
        x[n++] = -1.0f + 2.0f * (float) b / (float) (numBands - 1);

        // A band whose level has stayed within 1 dB over all the frames seen is a held tone,
        // left exactly as it is whatever the bands around it do; from 3 dB the regression has
        // its say in full.
        float swing = 0.0f;
        for (int i = 0; i < historyFrames + lookAheadFrames; ++i)
            swing = std::max (swing, std::abs (x[i]));
        // Bands within 10 dB of the floor 60 dB under the loudest are mostly the window's leakage
        // of what is loud: left alone too.
        const auto depth = clip ((levelSpan + l - loudest) / 2.3f, 0.0f, 1.0f);
        gate[(size_t) b] = clip ((swing - steadyBelow) / (steadyFrom - steadyBelow), 0.0f, 1.0f) * depth;
    }

    // The hidden layer for all bands at once, so that the inner loops run over the hidden units.
    alignas (32) float hidden[numBands][numHidden];
    for (int b = 0; b < bandsUsed; ++b)
    {
        if (gate[(size_t) b] == 0.0f)
            continue;
        auto* acc = hidden[b];
        std::copy (frameSum.begin(), frameSum.end(), acc);
        for (int i = 0; i < numLocalInputs; ++i)
        {
            const auto x = in[b][i];
            const auto* w = inputWeights + i * numHidden;
            for (int h = 0; h < numHidden; ++h)
                acc[h] += x * w[h];
        }
        tanhInPlace (acc);
    }

    for (int b = 0; b < bandsUsed; ++b)
    {
        if (gate[(size_t) b] == 0.0f)
        {
            gains[b] = 1.0f;
            continue;
        }
        float z = outputBias;
        for (int h = 0; h < numHidden; ++h)
            z += hidden[b][h] * outputWeights[h];

        const auto logGain = gate[(size_t) b] * fastTanh (z) * (z > 0.0f ? maxBoost * boostRoom[(size_t) b] : maxCut);
        gains[b] = std::exp (amount * logGain);
    }
}

void TransientRestorer::followRises (Channel& channel) const noexcept
{
    for (auto& r : channel.rises)
        r *= riseKeep;

    // The candidate peak is lookAheadFrames old, so that the frames after it show it is one.
    if (framesSeen >= levelFrames)
    {
        auto level = [&channel, this] (int back, int band)   // back: frames before the newest
        {
            const auto number = framesSeen - 1 - back;
            return channel.levels[(size_t) (number % levelFrames)][(size_t) band];
        };
        const auto p = lookAheadFrames;
        float loudest = level (p, 0);
        for (int b = 1; b < bandsUsed; ++b)
            loudest = std::max (loudest, level (p, b));

        for (int b = 0; b < bandsUsed; ++b)
        {
            const auto peak = level (p, b);
            if (! (peak >= level (p + 1, b) && peak > level (p - 1, b) && peak >= level (p - 2, b)
                   && peak >= loudest - riseLoud))
                continue;
            float lowest = peak;
            for (int k = 1; k <= riseBack; ++k)
                lowest = std::min (lowest, level (p + k, b));
            if (lowest > peak - riseDeep)
                continue;

            const auto from = peak - riseFrom;
            int k = 1;
            while (level (p + k, b) > from)
                ++k;
            const auto a = level (p + k, b), c = level (p + k - 1, b);
            auto length = (float) (k - 1) + (c - from) / (c - a);
            int j = 0;
            while (j < k && level (p + j + 1, b) > peak - riseTo)
                ++j;
            length -= (float) j;
            const auto bin = std::min (riseBins - 1, std::max (0, (int) (length * 4.0f)));
            channel.rises[(size_t) bin] += 1.0f;
        }
    }

    float total = 0.0f;
    for (auto r : channel.rises)
        total += r;
    if (total <= 1.0e-3f)
    {
        channel.rises.fill (0.0f);   // nothing heard for long: no fading on into denormals
        channel.riseEstimate = risePrior;
        channel.riseConfidence = 0.0f;
        return;
    }
    const auto target = riseQuantile * total;
    float cumulative = 0.0f;
    int i = 0;
    for (; i < riseBins - 1; ++i)
    {
        if (cumulative + channel.rises[(size_t) i] >= target)
            break;
        cumulative += channel.rises[(size_t) i];
    }
    channel.riseEstimate = ((float) i + (target - cumulative) / std::max (channel.rises[(size_t) i], 1.0e-9f)) / 4.0f;
    channel.riseConfidence = total / (total + riseHalf);
}

void TransientRestorer::processFrame (SpectralFrame& frame) noexcept
{
    const auto used = std::min (frame.numChannels, (int) channels.size());
    const auto slots = lookAheadFrames + 1;
    const auto inSlot = (size_t) (framesSeen % slots);
    const auto outSlot = (size_t) ((framesSeen + 1) % slots);   // the frame taken in lookAheadFrames ago
    ++framesSeen;

    const auto levelSlot = (size_t) ((framesSeen - 1) % levelFrames);
    const auto previousSlot = (size_t) ((framesSeen - 2 + levelFrames) % levelFrames);
    const auto fluxSlot = (size_t) ((framesSeen - 1) % fluxFrames);

    for (int c = 0; c < used; ++c)
    {
        auto& channel = channels[(size_t) c];
        auto* bins = frame.bins[c];

        // Follow the music whatever the amount: the newest frame's levels and flux go into the rings.
        auto& levels = channel.levels[levelSlot];
        const auto& previous = channel.levels[previousSlot];
        computeLevels (bins, frame.frameGain, levels.data());
        float rise = 0.0f;
        for (int b = 0; b < bandsUsed; ++b)
            rise += std::max (0.0f, levels[(size_t) b] - previous[(size_t) b]);
        channel.flux[fluxSlot] = rise / (float) bandsUsed;
        followRises (channel);

        auto* incoming = channel.delayed.data() + inSlot * (size_t) numBins;
        auto* leaving = channel.delayed.data() + outSlot * (size_t) numBins;
        std::memcpy (incoming, bins, sizeof (std::complex<float>) * (size_t) numBins);
        std::memcpy (bins, leaving, sizeof (std::complex<float>) * (size_t) numBins);

        if (frame.amount == 0.0f)
            continue;

        std::array<float, numBands + 1> gains {};
        bandGains (channel, frame.amount, gains.data());
        gains[(size_t) bandsUsed] = gains[(size_t) bandsUsed - 1];

        for (int k = 0; k < numBins; ++k)
        {
            const auto b = (size_t) binBand[(size_t) k];
            const auto w = binWeight[(size_t) k];
            bins[k] *= gains[b] + w * (gains[b + 1] - gains[b]);
        }
    }
}

} // namespace quorvane::studio
