/*
 * Changes the balance of a short-time spectrum band by band, using what came before and after each
 * frame. processFrame takes each new frame into a delay ring, reduces it to band levels and one
 * flux value, and has followRises update a histogram of onset lengths. bandGains then runs the
 * levels around the frame lookAheadFrames older through a small network with one hidden layer, and
 * that older frame leaves in place of the new one, scaled by the gains. All the rings are indexed
 * from the single counter framesSeen, which moves on once per frame for all channels together.
 * prepare must run first, since it sizes the rings and band tables and ends by calling reset.
 */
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
    // The widths add up to 513, the bin count at an FFT of 1024, so there the bands cover the
    // spectrum exactly. With more bins, those from 513 up lie in no band and take the last band's
    // gain; with fewer, the last bands are cut short or left empty.
    static_assert (sizeof (bandWidths) / sizeof (bandWidths[0]) == TransientRestorer::numBands);

    // Its logarithm, about -27.6, is the level of a silent band and the value reset fills the
    // level rings with. It is added to the energy before the logarithm, which therefore never sees
    // 0.
    constexpr float energyFloor = 1.0e-12f;   // -120 dB: below it a band counts as silent
    constexpr float clipRange = 10.0f;        // ln of energy: level differences beyond 43 dB say no more
    // With the loudest band at a level of 0, computeLevels raises every band below -13.8 to -13.8.
    // bandGains uses the same span to fade out its action on bands near that depth.
    constexpr float levelSpan = 13.8f;        // ln of energy: 60 dB, the depth below a frame's loudest band that counts
    constexpr float maxBoost = 1.4f;          // the gains' range, ln of amplitude: +12 dB ...
    // The sign of the network's output chooses between the two ranges. At an amount of 1 a full
    // boost is exp (1.4), about 4.06 times the amplitude, and a full cut is exp (-2.5), about
    // 0.082 times.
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
    // An onset's weight falls to half in about 1386 frames, some 8 seconds with hops of 256
    // samples at 44.1 kHz, so the estimate follows the music as it changes.
    constexpr float riseKeep = 1.0f - 1.0f / 2000.0f;   // the histogram's fading per frame
    constexpr float risePrior = 2.0f;         // frames: the estimate before any onset
    constexpr float riseHalf = 20.0f;         // onsets seen for a confidence of one half
    constexpr float riseQuantile = 0.25f;

    // No boost ahead of an onset: a band that will still climb 6 dB or more within the look-ahead
    // is before its attack, where the smearing put what was not there; from 3 dB down its gain may
    // rise in full.
    constexpr float climbFree = 0.69f;        // ln of energy: 3 dB
    // The share of the boost allowed falls linearly between the two limits. A climb of 1.035 still
    // to come, about 4.5 dB, leaves (1.38 - 1.035) / 0.69 = 0.5 of it.
    constexpr float climbLocked = 1.38f;      // 6 dB

    // BEGIN WEIGHTS
    // The regression's weights, as fitted by bench/transient/model.py and written by export.py:
    // one row of numHidden per input, the inputs' normalisation folded in.
    constexpr float inputWeights[] = {
        -0.303913563f, -0.236159131f, 0.0879024193f, 0.14022243f, 0.0576358326f, 0.0186139066f, -0.148262113f, 0.0235990435f,
        0.0933523625f, -0.0190555137f, -0.00782965031f, 0.322131783f, 0.561773658f, 0.0420557335f, 0.14337787f, 0.107065827f,
        0.032888148f, 0.168583289f, -0.00248581334f, 0.00640551932f, 0.703372777f, -0.019587703f, -0.206347436f, 0.0502676032f,
        0.0330828167f, 0.213359863f, 0.0547256097f, -0.00773644587f, -0.147465035f, 0.00634180894f, 0.0012145323f, -0.0889434218f,
        -0.462075114f, 0.207478672f, 0.0502260141f, 0.031114608f, -0.0363731869f, 0.00967278425f, -0.0448623486f, 0.0593510307f,
        0.139033377f, 0.0142565845f, -0.0629315972f, -0.345909387f, -0.196454883f, 0.0286820866f, 0.0337483324f, -0.0323671252f,
        0.00738897407f, -0.0434551649f, -0.112766407f, -0.0375300683f, 0.0240382589f, 0.177642167f, -0.0362327322f, -0.173192859f,
        0.00346598285f, -0.400656134f, 0.0519339293f, 0.0228406861f, -0.0963886976f, 0.054981228f, -0.023284765f, -0.00948328711f,
        -0.166626006f, 0.147631139f, 0.0783435255f, 0.0886585191f, -0.0569719262f, 0.0156477578f, 0.00729253143f, -0.0201551691f,
        -0.113035977f, 0.0280800983f, 0.0744287297f, -0.0822258443f, -0.580056071f, -0.0356992297f, 0.0121564893f, -0.100975782f,
        -0.03852145f, 0.508776248f, -0.106858589f, 0.0362850092f, -0.279501319f, 0.0314272195f, 0.00785355084f, -0.23783052f,
        -0.0247620661f, -0.313171953f, -0.0547942929f, 0.0466924831f, 0.11491029f, -0.110323817f, 0.114680335f, 0.0448244475f,
        -0.180720478f, 0.173469499f, 0.122299261f, -0.0367377661f, 0.100867495f, -0.000481581636f, 0.0651378706f, -0.0185930207f,
        -0.0197823178f, -0.00414725253f, -0.0281108487f, 0.11291188f, -0.384106189f, 0.0158740226f, -0.0375273898f, -0.0858330131f,
        0.0179633461f, -0.0625614673f, -0.0851346031f, -0.0106133549f, -0.178437129f, 0.185424119f, -0.0348632932f, 0.00321482727f,
        0.0487502031f, -0.625444174f, 0.0107243992f, -0.0288743973f, 0.0823959038f, -0.476301402f, 0.128994942f, 0.00990608148f,
        -0.0647168532f, 0.0485321544f, 0.106034137f, 0.0445472188f, -0.0382822864f, 0.0411661267f, 0.135598555f, -0.0368419439f,
        -0.026565101f, -0.0413905084f, -0.0270007513f, -0.0448954441f, -0.149161234f, 0.0485896505f, -0.0855247602f, 0.0205705613f,
        0.015898589f, 0.117732354f, 0.124506727f, 0.0286120735f, 0.023395231f, -0.0589868203f, -0.083457835f, 0.123477124f,
        0.00306941546f, -0.133609936f, -0.014611261f, 0.0215318557f, 0.0719799325f, 0.00829462335f, -0.066211082f, -0.0701243058f,
        0.0942987278f, -0.0829314366f, 0.136752963f, -0.00902588852f, -0.00754249003f, -0.0113713816f, 0.0828837156f, -0.0162828919f,
        -0.103565186f, 0.00545814773f, 0.0369646326f, 0.155426249f, -0.0401707143f, -0.0807566717f, 0.0222950447f, -0.0565862134f,
        0.0083281789f, -0.101967663f, 0.12703523f, -0.00216064625f, 0.169852465f, 0.15969947f, 0.0517052151f, 0.285521179f,
        -0.0183952898f, -0.0171194226f, -0.0525429808f, 0.0183814988f, 0.0308468919f, 0.0141790938f, -0.020439988f, 0.000442873948f,
        -0.0112159466f, -0.00570073584f, -0.0933015943f, 0.0295539685f, -0.0470897816f, 0.046048224f, 0.0382886045f, 0.0353556089f,
        -0.0367470868f, -0.0596283749f, -0.0292498786f, 0.286421895f, -0.0655076727f, 0.0119087212f, -0.00680084247f, 0.0578094386f,
        -0.0144160474f, 0.0958809853f, -0.0324038379f, -0.0212914646f, 0.0752871111f, 0.156660989f, -0.0233595613f, 0.0564091355f,
        -0.0083965091f, 0.0355618f, 0.0259947423f, -0.0189191457f, -0.076473929f, 0.0496330224f, -0.024479039f, 0.0523072407f,
        0.160110116f, 0.0238266699f, 0.0916799456f, -0.0527155139f, 0.0406427346f, 0.0353094153f, -0.0156676956f, -0.0160386655f,
        -0.0657346398f, 0.0348653384f, 0.0114143351f, 0.190826848f, -0.00791998021f, 0.062385954f, -0.0336466469f, 0.00889146142f,
        -0.00596642913f, -0.0642833188f, 0.12761648f, 0.00507960515f, 0.078967005f, 0.197771177f, 0.0483191125f, 0.207799822f,
        0.021844741f, 0.0318951756f, 0.0417741127f, -0.0112234075f, 0.0141630722f, 0.0247181598f, -0.0811350122f, 0.0500730947f,
        -0.00670903455f, 0.0128881438f, -0.149827227f, -0.0703072473f, -0.0340007357f, -0.0320217498f, -0.0251805764f, 0.0420259088f,
        0.0382174514f, 0.0383393206f, -0.00225533685f, 0.0931898803f, 0.0288606416f, -0.0194037501f, -0.0486839563f, 0.0229119025f,
        0.0346185565f, 0.113220729f, -0.0718997866f, -0.0136735337f, -0.0179751925f, 0.14725782f, -0.0281985421f, 0.0990964547f,
        -0.0295987073f, -0.0944788158f, -0.0206784476f, -0.00746606011f, -0.00390041526f, -0.10878551f, -0.100108497f, 0.0511623882f,
        0.0877025127f, 0.0186580494f, -0.0296474695f, 0.0233592838f, 0.0296805147f, -0.022350667f, -0.0127585707f, -0.0315531939f,
        -0.0256894529f, -0.00941012986f, 0.0108996639f, -0.0347872041f, 0.0466138907f, -0.0331264287f, -0.0120158363f, 0.0377349071f,
        -0.0333147384f, -0.0243944693f, -0.0182094648f, -0.0212546643f, -0.070811078f, 0.161799327f, 0.0368077345f, 0.249818206f,
        0.0138767073f, 0.0182908252f, 0.000556820014f, 0.0211584009f, 0.0512240306f, -0.0969589874f, -0.139351711f, 0.047614377f,
        0.0856883377f, -0.0298955478f, -0.12145514f, 0.0212572757f, -0.0219467152f, 0.0133080911f, -0.266668767f, 0.0252423864f,
        0.0375218727f, 0.00503991358f, 0.01139885f, -0.12546052f, 0.00633962313f, 0.026488306f, 0.102562472f, 0.0341406688f,
        0.0217748806f, 0.0734028593f, 0.010385707f, 0.00325801456f, 0.0428916998f, -0.066357024f, -0.00171715196f, -0.0468069874f,
        0.0118779829f, 0.040010456f, -0.00273571745f, -0.0197217297f, -0.0343068615f, -0.150391906f, -0.156338155f, -0.0354213715f,
        0.0332632773f, -0.0253590345f, -0.0431534648f, 0.0493411273f, -0.0157734901f, 0.0304339994f, -0.204194844f, -0.00373321748f,
        -0.0344099477f, 0.00151468487f, -0.00418764632f, -0.141257629f, 0.140979663f, -0.00825929735f, 0.0563986562f, 0.0144528998f,
        -0.0327979922f, 0.0120019605f, 0.013998894f, 0.00138494873f, 0.0759960189f, -0.0687718093f, -0.0146558201f, 0.0739165246f,
        0.000764053722f, 0.0369944684f, -0.0015165332f, 0.0216180421f, 0.0331185386f, -0.103167176f, -0.104167491f, -0.0117084282f,
        -0.0664023161f, 0.00305078924f, -0.127008051f, 0.0391415805f, 0.062659137f, -0.0237934962f, -0.170440957f, -0.0263038669f,
        -0.045154959f, 0.0113764638f, -0.010419081f, -0.0973031074f, 0.0725128204f, -0.009105701f, 0.0185467042f, -0.00628754636f,
        0.0160388928f, -0.109115548f, -0.124937065f, -0.0174399279f, -0.055525966f, 0.000369965244f, 0.0493731834f, -0.0198145919f,
        0.025051333f, 0.0397965275f, 0.0208047237f, -0.00776952133f, -0.0491765626f, -0.0113849556f, 0.120172746f, 0.0320744365f,
        -0.0127537651f, 0.0404462405f, 0.0252348687f, -0.0598452687f, -0.0163609162f, 0.0302082486f, 0.0403738767f, 0.021952251f,
        -0.0462484248f, -0.0151201459f, 0.0121232932f, 0.0104287071f, -0.116166145f, -0.00871953368f, -0.0164708998f, 0.0101149166f,
        0.000803154835f, 0.059091039f, -0.160167158f, -0.000509700621f, -0.0530241393f, 0.0745500997f, 0.0220332444f, 0.0498766378f,
        -0.0360278338f, 0.0326641686f, 0.00108267122f, -0.0122678922f, 0.0554448999f, -0.0247115139f, 0.0528731123f, 0.0102274576f,
        -0.0295477994f, -0.0408457555f, -0.0764565617f, -0.00073230901f, -0.0353267528f, 0.00119541422f, 0.0263350066f, -0.0308361724f,
        0.00812458713f, -0.00253017689f, -0.00156211038f, -0.0236425735f, -0.0336353667f, 0.0107677886f, 0.0297733042f, -0.0319167264f,
        -0.00605262676f, -0.0653865486f, -0.0214600712f, 0.0293023847f, -0.0225297101f, 0.00316105387f, -0.0333525538f, -0.0175243281f,
        0.00770144025f, 0.0855745003f, -0.00270755193f, -0.00556140905f, 0.00143479719f, 0.142059788f, 0.0753792077f, -0.0130707622f,
        -0.0203096028f, 0.0191448405f, 0.0458371378f, -0.0213219039f, 0.0132763339f, -0.0379160345f, 0.0746433958f, 0.0159741342f,
        0.000642339815f, 0.00419956399f, -0.00347676873f, 0.0505006909f, -0.0554533415f, -0.00471215928f, -0.0345713347f, -0.105286457f,
        0.00446269382f, -0.00184090168f, -0.00667410484f, -0.00698962854f, 0.00403273897f, -0.0519736558f, 0.00306018651f, 0.0788736865f,
        -0.0127634564f, -0.129683211f, -0.0111603029f, 0.00288661616f, -0.0509495512f, 0.38785702f, 0.114807591f, -0.0457716696f,
        -2.36866093f, 0.175255328f, -0.021521084f, 0.0870895907f, -0.0862788931f, 0.0350714326f, 0.0208857171f, -0.0137392487f,
        -0.0945284441f, -0.0403591022f, -0.0512906462f, 0.0756545588f, 0.092678383f, -0.00692574494f, 0.0306970589f, -0.0113228876f,
        0.0262798239f, 0.0332984664f, -0.048963353f, 0.0759561658f, 0.00102429418f, -0.145648971f, 0.0435180701f, -0.00790001173f,
        -0.0260683093f, 0.0246451832f, 0.0122039709f, -0.0331149064f, -0.0192076173f, -0.0804287121f, 0.0643343478f, 0.0598899163f,
        -0.685781181f, 0.615774453f, 0.0177616104f, 0.0845238343f, 0.0124279279f, -0.0755068809f, 0.318826467f, -0.0177135654f,
        -0.0325071067f, 0.0171078835f, 0.00424368121f, 1.05493557f, -0.957788885f, 0.0254216902f, -0.146332517f, -0.0186218899f,
        0.00768253068f, -0.564894497f, -0.0611946583f, -0.0603749603f, 0.645259798f, 0.341980875f, 0.583355665f, 0.0186115317f,
        0.0356050543f, -0.534655154f, 0.0146822901f, -0.021583654f, -0.421479046f, -0.736876428f, 0.02261867f, -0.261997342f,
        0.124636702f, 0.0305743776f, -0.00283425953f, 0.0633454844f, 0.00635913108f, 0.000365754444f, 0.0190820713f, 0.00178923632f,
        0.00575646665f, -0.0188762266f, -0.0013384074f, 0.0352008156f, -0.136436343f, -0.0015537272f, 0.0126493629f, -0.027825756f,
        -0.00496935099f, 0.136440128f, -0.0251895152f, -0.0131001379f, 0.0001198315f, 0.12580739f, -0.096014142f, 0.0122597599f,
        -0.00268180366f, 0.0235688947f, -0.0054213102f, -0.00842630677f, -0.0355795696f, 0.0549726859f, -0.00339846918f, -0.0560998842f,
        -0.129457086f, -0.134510055f, -0.125383079f, 0.0864910558f, -0.0259526521f, 0.00248282123f, -0.199905798f, -0.0133523243f,
        -0.0494561195f, -0.00929425657f, 0.00384304789f, 0.0666491985f, 0.0810918733f, -5.19515415e-05f, 0.0386142172f, 0.0380352251f,
        0.00222997507f, 0.180050313f, -0.0388527066f, 0.00124900648f, -0.0489089526f, -0.0713209212f, -0.11996112f, -0.0164399836f,
        0.010351005f, 0.0174959544f, 0.00869952235f, 0.0065671932f, 0.0639814958f, 0.210866451f, -0.187863722f, -0.00765139982f,
        -0.24538742f, 0.0033744399f, -0.070842661f, -0.0194694418f, 0.00631353678f, 0.0394483507f, 0.000835738727f, -0.00957007241f,
        0.0172646269f, -0.000349576701f, -0.00591034489f, -0.107654579f, 0.286305219f, 0.0235773623f, -0.035765931f, 0.022486629f,
        -0.00288698124f, -0.0681708679f, -0.0149189159f, -0.0236935113f, -0.10032054f, -0.0510588475f, -0.157574475f, -0.0181465819f,
        0.000663063664f, 0.0198321361f, -0.0100238165f, -0.0262081977f, -0.0307620745f, -0.0395574979f, 0.000264554867f, -0.0462799519f,
        0.443985671f, 0.0996887833f, 0.0286895894f, 0.0176223721f, -0.0278820731f, 0.0224043392f, -0.0410413519f, -0.0370644145f,
        0.00760971848f, -0.00886738952f, -0.0106712664f, 0.27618742f, -0.304269105f, -0.0295637958f, -0.0114654647f, 0.0612628944f,
        -0.0129418308f, -0.0563771911f, 0.077774033f, -0.014134584f, 0.150058493f, 0.0233260039f, 0.142374322f, 0.028873438f,
        0.0212885756f, -0.0878794119f, 0.0129068373f, -0.000660551945f, -0.0436418913f, -0.0549466722f, -0.0171698257f, -0.0894717649f,
        0.137157723f, 0.00164593267f, 0.0507424399f, -0.0183803663f, 0.0113927964f, -0.0382647254f, -0.00961032975f, 0.0071841171f,
        -0.023006618f, -0.00918185897f, 0.042783577f, 0.0409162119f, -0.111598879f, -0.00793182198f, -0.00674080849f, -0.0607518665f,
        -0.00907853059f, -0.0622691475f, 0.0244165361f, 0.0179095715f, 0.24558039f, 0.137925193f, -0.0610002168f, -0.00519914692f,
        -0.0273088869f, -0.0296999495f, 0.00357987289f, 0.024879124f, -0.00719627831f, -0.129206225f, 0.108823597f, 0.0313077196f,
        -0.135149673f, -0.0811987147f, 0.128862604f, -0.0201529115f, 0.00962497108f, -0.0269954838f, 0.237580359f, 0.0469914079f,
        0.0236034635f, 0.00745304208f, -0.0104874987f, 0.00172312639f, 0.102449134f, -0.00338636455f, 0.0046271137f, -0.0261427946f,
        0.00308106211f, -0.0421042331f, -0.0165773239f, -0.0174409468f, -0.443068951f, 0.349280506f, -0.0261079632f, 0.0373700038f,
        -0.0121072493f, 0.00865204073f, -0.000782524352f, -0.0120194843f, -0.02544141f, -0.176229253f, 0.195190325f, 0.0456877463f,
        -0.0286249314f, -0.0436033905f, -0.303459764f, -0.118430957f, -0.0410795286f, -0.00195702235f, -0.131222069f, 0.0124781067f,
        0.349418521f, 0.0954874605f, 0.0312223043f, -0.210966319f, 0.498036653f, 0.0744977146f, 0.0424556844f, 0.286887407f,
        -0.0447141752f, -0.409727156f, 0.116079658f, -0.000645041058f, -0.301022768f, -0.372651339f, 0.174831614f, -0.394897819f,
        0.0213714465f, 0.103865221f, 0.044214882f, 0.00335810171f, 0.0396481864f, 0.2184311f, -0.135208458f, 0.169617549f,
        0.277906418f, -0.43336612f, 0.273230702f, 0.284721851f, 0.0194828417f, 0.0259549282f, 0.0906933025f, -0.00894818548f,
        -0.164433405f, -0.097448267f, -0.0145955989f, 0.118133321f, 0.494894117f, 0.00449929154f, -0.0103284363f, 0.0858122632f,
        0.0506256372f, 0.434699535f, 0.30374521f, 0.00622025738f, 0.365203232f, -0.389870793f, 0.131057501f, 0.242481962f,
        -0.00838754233f, 0.0286564529f, 0.0235646702f, 0.00369920465f, 0.123338014f, 0.319226801f, -0.318309993f, -0.152814642f,
        -0.901744068f, -2.43717289f, 0.455505908f, 0.424245417f, -0.0504690669f, -0.0516047068f, -0.926260114f, 0.00579915335f,
        -0.542073369f, -0.129098266f, 0.0293492451f, -0.656753838f, 1.26806319f, -0.0107188281f, 0.279779702f, 0.131225228f,
        0.0894195735f, -0.279536426f, 0.186596826f, -8.63486057e-05f, -2.15941739f, 1.14546633f, -1.40979123f, 0.354278386f,
        -0.00879371073f, 0.179338917f, -0.019781623f, -0.0348977707f, 0.927412629f, -0.586419106f, 0.0930453166f, 0.439982921f };
    // Row i weighs the flux of the frame i frames before the newest, and the row after those
    // weighs the reading of the rise length. bandGains walks the rows in this order, so a change
    // to either side has to be made to both.
    constexpr float frameWeights[] = {
        -5.27779102f, 3.78272176f, 3.9993434f, -0.0957859531f, -0.365151852f, 1.20912766f, 4.68936205f, -0.0295553803f,
        2.24976826f, -0.0244772807f, -0.0132619869f, -0.620085359f, -3.57888985f, -0.246718988f, -1.10593665f, -0.286739379f,
        -0.00494108675f, -0.553632379f, 0.0170038603f, 0.00274643325f, 0.302934468f, -4.30743742f, -2.87736273f, -1.92653525f,
        0.137567833f, -4.74944305f, 0.400179029f, -0.21620594f, -3.51940084f, -3.79105878f, 0.881715059f, -0.0262699146f,
        -1.28963411f, 3.72911048f, 3.2760005f, 1.73609233f, -0.0480887815f, 0.603711486f, 4.81013823f, -0.00570451375f,
        0.0497650243f, 0.0946349204f, -0.246840149f, -0.330780536f, -4.52267265f, 0.264867097f, -1.61589181f, 0.218264997f,
        -0.0172780957f, 0.296030611f, 0.110756822f, 0.00983346626f, -0.973659337f, -1.90756869f, -1.98621356f, -1.8096056f,
        0.129531711f, -3.67317629f, -0.240896389f, 0.0876985788f, -0.321781278f, -2.29120731f, -0.175247893f, -0.0120084425f,
        0.707033038f, 0.205275521f, 1.65589488f, 2.12369466f, 0.0245014764f, -0.35754928f, 2.3929553f, 0.0787660629f,
        -0.727953136f, -0.0316597186f, 0.14462094f, 0.896194339f, 0.402524829f, -0.080947496f, 0.0893879384f, 0.456739306f,
        0.0433475412f, 0.000196516077f, 1.85426247f, 0.0454250909f, -0.0748048276f, 1.28992164f, 0.899525046f, 0.0033613753f,
        -0.0590912625f, 0.791276991f, 0.0914190412f, -0.191508785f, 0.272119135f, -0.203498617f, -0.123216309f, 0.105221786f,
        0.69630897f, -0.499147236f, 0.191853851f, 1.59216869f, -0.0833997205f, -0.445336908f, 0.742364347f, -0.12944515f,
        -0.843689799f, -0.0367994532f, -0.000434695336f, -0.660147607f, -1.12964737f, 0.0343285687f, -0.0145812193f, -0.244162083f,
        -0.0629822165f, -0.255137146f, 1.43039227f, 0.092085138f, -0.00253361231f, 0.996473372f, -0.0382363908f, -0.369749665f,
        0.0143503388f, 0.309667259f, -0.10537269f, -0.15294975f, -0.11175409f, -0.0572407283f, 0.160777286f, 0.0269316919f,
        -0.350275964f, -0.167740121f, 0.336939275f, -0.893867731f, 0.0713009164f, -0.0840441734f, -0.206780493f, -0.0135161057f,
        -0.306479782f, 0.00386841642f, -0.0541831143f, 0.288882643f, -0.52897805f, -0.00242687343f, 1.03939283f, -0.948229492f,
        0.0186622441f, -0.265090168f, 1.24324632f, -0.0165155344f, -0.0383002572f, 2.58723903f, 0.123837687f, -0.31601426f,
        0.0215205923f, 1.07683325f, 0.02193515f, -0.00670913514f, -0.173456624f, -0.422010392f, -0.154152811f, -0.0240585208f,
        -0.0334064327f, 0.00336590433f, -0.518544137f, -0.57639128f, -0.0295261722f, -0.0242111161f, -0.237538725f, 0.00633766968f,
        -0.374895245f, 0.00251357211f, 0.000249644043f, -0.462407589f, 0.379609227f, -0.000565607625f, 1.00707245f, -1.78267896f,
        -0.00960857514f, -0.463587284f, 0.952974558f, 0.0324629694f, -0.00595470984f, 1.31714916f, 0.107748322f, -0.321190596f,
        0.0235547498f, 0.630324841f, 1.16807678e-05f, -0.00907006115f, -0.0575634837f, -0.755481422f, -0.0362703241f, -0.127831683f,
        -0.126746312f, 0.0356647782f, -0.796120346f, -0.876443267f, -0.0305199567f, -0.0668183863f, 0.0126365032f, -0.0055854544f,
        -0.729275584f, 0.0127829853f, -0.0144159794f, -1.20960391f, 0.0441270918f, -0.00184032775f, -2.21539617f, -0.500402331f,
        0.0282040127f, 1.16576815f, 0.528983474f, -0.00450863177f, -0.451622367f, 0.119998574f, -0.0177519787f, -0.764393508f,
        0.00102385145f, 0.293491006f, 0.0175473168f, -0.0374227837f, -0.0201411918f, 0.261130214f, 1.14610219f, 0.155340567f,
        -0.390895486f, 0.0192882586f, 0.0407728031f, 1.19215167f, 0.0086544985f, -0.312033594f, 0.0602141842f, 0.040329922f,
        -0.407664657f, 0.0557437912f, -0.0491686016f, -0.546030283f, -0.0859788358f, 0.0221038926f, -2.26892591f, 0.968994737f,
        0.0223702304f, 1.4290216f, 0.220758662f, 0.049145218f, -0.794309616f, -1.51789904f, 0.0876140967f, -0.640572727f,
        0.0341811404f, 0.197733432f, 0.0397186168f, 0.0310485289f, -3.76932931f, 0.271835834f, -0.758065522f, 0.0741695687f,
        -0.283477932f, 0.150923714f, 0.549994409f, 1.28059363f, 0.0801120177f, 0.120844394f, 0.144527808f, -0.0219388362f,
        -0.274022311f, -0.0686921179f, 0.0174968764f, -0.84714365f, -0.170230865f, 0.00733698625f, -0.544263184f, 0.447893262f,
        -0.00118183403f, 0.767556608f, 0.460606396f, 0.0193408262f, 0.0354608297f, -0.341531068f, -0.0288907122f, -0.533467114f,
        0.00747791957f, -0.00999753177f, -0.0493500009f, 0.0218885913f, -0.561941683f, -0.0442232862f, -0.687397659f, -1.52876914f,
        -0.34706983f, 0.182081744f, -1.41599071f, 0.498601466f, -0.0192926209f, -0.118487641f, -0.1516909f, 0.00026388379f,
        0.0659031272f, -0.0519864857f, 0.00662810635f, 1.33119428f, -0.297748238f, -0.0416953564f, 0.645100594f, 0.165524468f,
        0.0253913775f, 1.00661147f, -0.132026866f, 0.0877456218f, -0.319782168f, -0.0664863959f, 0.0380010493f, -0.478672743f,
        0.0180220827f, 0.00559508102f, -0.0395930707f, 0.000744388613f, 1.12956369f, -0.744469047f, -1.67540395f, -0.761559069f,
        1.07135296f, -0.0216114875f, -0.753361821f, 0.378627539f, 0.022100294f, 0.0116074923f, -1.24847269f, -0.00747419102f,
        -0.250071585f, -0.0425819308f, -0.0329345241f, 1.64289713f, 0.904264629f, 0.105109528f, 0.731322587f, 0.27293089f,
        0.045931682f, 1.48786688f, -0.376752496f, -0.00776497275f, -0.0488394313f, -0.179572552f, -0.0129583068f, -0.243680269f,
        0.00142434647f, 0.0128368326f, -0.0327493213f, -0.0157570522f, 0.481928676f, 1.99625778f, -1.27357686f, 0.0186518524f,
        -1.63466811f, 1.26549053f, -0.636517227f, 0.364072949f, 0.0374119207f, -0.118885592f, 0.830658734f, -0.00632138178f,
        0.596299708f, -0.00625530211f, 0.00448460737f, 0.140119806f, -1.46580637f, -0.0101490151f, -0.377384692f, -0.680487871f,
        0.00595680904f, -0.599746346f, -0.41624254f, 0.0157847516f, -0.944586217f, 0.611155987f, -1.96527338f, -0.572189629f,
        -0.000184734119f, -0.248939306f, -0.00756604271f, -0.0056825811f, -2.14904189f, -0.144473404f, 1.00147808f, -2.83218169f };
    // The bias is the starting value of the sum shared by all bands, so it enters each hidden unit
    // once and is not added again per band.
    constexpr float hiddenBias[] = {
        7.37889719f, -6.92762089f, 1.10336864f, -0.783641815f, -0.0919697806f, 0.340129495f, -3.1677351f, 0.0232889131f,
        -1.12507129f, -0.0468877107f, 0.0582436286f, -0.14960888f, 10.2373304f, 0.0547612794f, 1.47961819f, 2.51505995f,
        0.0253299661f, 1.7854321f, 1.08294368f, -0.0794734806f, 4.97006702f, -5.71808243f, 4.7847662f, 3.90546703f,
        -0.0116207823f, 0.842019379f, 0.0268980134f, 0.10094706f, 5.72759104f, 5.60954094f, -3.30956388f, 3.14344692f };
    constexpr float outputWeights[] = {
        -0.0222154744f, 0.0287290718f, -0.0262548868f, -0.0361833982f, 0.00189321034f, -0.0150559321f, 0.0240956899f, -0.00171319605f,
        -0.0511658862f, -0.000383073435f, 0.000627151167f, -0.0157646872f, -0.0245782956f, 0.0006974797f, 0.0525052659f, 0.0484276786f,
        -0.00188833848f, 0.0298517141f, 0.0319304615f, 0.000971885573f, -0.0279278085f, 0.0327317938f, -0.0285412744f, 0.0362492315f,
        -0.00125208823f, -0.0266552325f, -0.00159766758f, -0.000119032062f, -0.0267035346f, 0.0377199389f, 0.0297498293f, -0.0615649894f };
    // One output unit serves every band: its sum gives both the direction of the gain, by its
    // sign, and how much of the range is used, through the tanh.
    constexpr float outputBias = 0.00437468011f;
    // END WEIGHTS

    static_assert (sizeof (inputWeights) / sizeof (float) == TransientRestorer::numLocalInputs * TransientRestorer::numHidden);
    // These checks compare total lengths only. Inputs written in another order, or a table with
    // rows and columns swapped, would still compile and give wrong gains, so the order in which
    // bandGains fills its inputs must be kept in step with the rows by hand.
    static_assert (sizeof (frameWeights) / sizeof (float) == TransientRestorer::numFrameInputs * TransientRestorer::numHidden);

    // lo must not be above hi: the upper limit is applied last and would win.
    float clip (float x, float lo, float hi) noexcept { return std::min (hi, std::max (lo, x)); }

    // tanh to within 1e-4 without a library call per hidden unit: a rational (Pade) approximation,
    // clamped to +-1.
    float fastTanh (float x) noexcept
    {
        // The clamp is needed because the quotient does not level off as tanh does: for large x it
        // grows roughly like x / 28. At 9 it is already about 1.005.
        x = x < -9.0f ? -9.0f : x;
        x = x > 9.0f ? 9.0f : x;
        const auto x2 = x * x;
        const auto p = x * (135135.0f + x2 * (17325.0f + x2 * (378.0f + x2)));
        const auto q = 135135.0f + x2 * (62370.0f + x2 * (3150.0f + x2 * 28.0f));
        const auto t = p / q;
        // Takes off the small overshoot near the ends of the range, so a gain built on this value
        // cannot pass maxBoost or maxCut.
        return t < -1.0f ? -1.0f : (t > 1.0f ? 1.0f : t);
    }

    // fastTanh over one band's hidden units; four at a time where SSE is there (the compiler will
    // not turn the clamps into min and max by itself while floating-point traps are honoured).
    void tanhInPlace (float* x) noexcept
    {
        // Whole groups of four leave no remainder to handle. They also make each row of the hidden
        // array a multiple of 16 bytes long, which keeps every row aligned for the loads below.
        static_assert (TransientRestorer::numHidden % 4 == 0);
       #if defined (__SSE2__)
        const auto lo = _mm_set1_ps (-9.0f), hi = _mm_set1_ps (9.0f), one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f);
        for (int h = 0; h < TransientRestorer::numHidden; h += 4)
        {
            // _mm_load_ps needs a 16-byte aligned address. The caller's array is declared alignas
            // (32), and a caller with an unaligned buffer could fault here.
            const auto v = _mm_min_ps (hi, _mm_max_ps (lo, _mm_load_ps (x + h)));
            const auto v2 = _mm_mul_ps (v, v);
            // The same polynomials as in fastTanh, with the same coefficients. A change to one has
            // to be made in the other, or the hidden layer would differ between builds with and
            // without SSE2.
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

// Lays the bands over the bins of this layout, works out for each bin which two bands its gain is
// drawn from, and allocates the per-channel state. processFrame relies on these sizes, so a new
// layout or channel count needs a new call, which also discards the remembered music.
void TransientRestorer::prepare (const StudioLayout& layout, int numChannels)
{
    hopSize = layout.hopSize;
    numBins = layout.numBins;

    bandStart[0] = 0;
    bandsUsed = 0;
    for (int b = 0; b < numBands; ++b)
    {
        // The end is held at numBins, so every band range stays inside the frame. With 257 bins,
        // band 33 would cover bins 235 to 266 but stops at 256, and the bands after it start and
        // end at 257. bandsUsed is then 34, and the loops over bandsUsed skip the empty ones.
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
        // The mean of the band's first and last bin. A band of bins 8 and 9 has its centre at 8.5,
        // while a band one bin wide has it on that bin.
        auto centre = [this] (int b) { return 0.5f * (float) (bandStart[(size_t) b] + bandStart[(size_t) b + 1] - 1); };
        int b = 0;
        // Stops at bandsUsed - 2 at the latest, so that band b + 1 also exists and has bins. Bins
        // beyond the last centre therefore stay with the last pair of bands.
        while (b + 2 < bandsUsed && centre (b + 1) <= (float) k)
            ++b;
        binBand[(size_t) k] = b;
        // At an FFT of 1024, bin 9 lies between the centres 8.5 of band 8 and 10.5 of band 9, so
        // its weight is 0.25. The clip holds bins past the last centre at 1, the last band's gain
        // alone, and a single band gets 0 because there is no second centre to divide by.
        binWeight[(size_t) k] = bandsUsed < 2 ? 0.0f : clip (((float) k - centre (b)) / (centre (b + 1) - centre (b)), 0.0f, 1.0f);
    }

    // At least one channel is made even when none is asked for. Each channel's delay is one flat
    // block of lookAheadFrames + 1 frames, in which slot s starts at s * numBins.
    channels.assign ((size_t) std::max (1, numChannels), Channel {});
    for (auto& c : channels)
        c.delayed.assign ((size_t) ((lookAheadFrames + 1) * numBins), {});

    // Must come last: it fills the rings just made, and the levels have to start at the logarithm
    // of the floor, not at 0, which would read as loud music.
    reset();
}

// Returns to the state before any music without changing a size. The level rings are filled with
// silence because bandGains looks back over frames that have not come yet during the first frames.
void TransientRestorer::reset() noexcept
{
    const auto silent = std::log (energyFloor);
    for (auto& c : channels)
    {
        for (auto& frame : c.levels)
            frame.fill (silent);
        c.flux.fill (0.0f);
        c.rises.fill (0.0f);
        // With a confidence of 0 the network is given the prior alone, until the first onsets are
        // counted.
        c.riseEstimate = risePrior;
        c.riseConfidence = 0.0f;
        std::fill (c.delayed.begin(), c.delayed.end(), std::complex<float> {});
    }
    // Set together with the rings, because every slot number is worked out from this counter.
    framesSeen = 0;
}

// Turns one frame into a level per band: the natural logarithm of its energy, on which 1 dB is
// about 0.23. The limit under the loudest band needs the maximum over all bands first, hence the
// second pass. Empty bands come out at a floor value, and the loops over bandsUsed do not read
// them.
void TransientRestorer::computeLevels (const std::complex<float>* bins, float frameGain, float* levels) const noexcept
{
    // Squared because it scales energies. A sine of amplitude A centred on a bin has magnitude A /
    // frameGain there, so that bin contributes A * A whatever the FFT size.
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

// Computes one gain per used band for the frame that leaves now, lookAheadFrames older than the
// newest. Sums shared by the whole frame are built once; each band then adds its own inputs,
// passes the hidden layer and gets a signed log gain, which the gate, the boost limit and the
// amount scale. It reads the newest levels, flux and rise estimate, so processFrame must have
// stored them for this frame first.
void TransientRestorer::bandGains (const Channel& channel, float amount, float* gains) const noexcept
{
    // The levels of the frames the inputs look at, from historyFrames before the frame leaving now
    // (lookAheadFrames older than the newest) to the newest.
    const auto newest = framesSeen - 1;
    // The level ring must hold at least this many frames, or the oldest look-back would land on a
    // slot already overwritten by a newer frame.
    constexpr int seen = historyFrames + lookAheadFrames + 1;
    std::array<const float*, seen> frames {};   // frames[historyFrames + d]: the frame d after the one leaving
    for (int i = 0; i < seen; ++i)
    {
        // This number is negative during the first frames, and % keeps the sign in C++. Adding
        // levelFrames and taking the remainder again gives a valid slot: -1 becomes levelFrames -
        // 1, which still holds the silence from reset.
        const auto number = newest - lookAheadFrames - historyFrames + i;
        frames[(size_t) i] = channel.levels[(size_t) (((number % levelFrames) + levelFrames) % levelFrames)].data();
    }
    auto at = [&frames] (int offset) { return frames[(size_t) (historyFrames + offset)]; };

    // What the whole frame shows, the same for every band: the spectral flux around it.
    std::array<float, numHidden> frameSum {};
    std::copy (hiddenBias, hiddenBias + numHidden, frameSum.begin());
    for (int i = 0; i < fluxFrames; ++i)
    {
        // Flux is taken from the newest frame backwards, so it covers the look-ahead as well as
        // the past of the leaving frame. Numbers below 0 wrap into slots that reset filled with 0.
        const auto number = newest - i;
        const auto x = channel.flux[(size_t) (((number % fluxFrames) + fluxFrames) % fluxFrames)];
        const auto* w = frameWeights + i * numHidden;
        for (int h = 0; h < numHidden; ++h)
            frameSum[(size_t) h] += x * w[h];
    }
    {
        // The reading of the smearing, drawn toward the prior while few onsets were heard.
        const auto reading = channel.riseConfidence * channel.riseEstimate + (1.0f - channel.riseConfidence) * risePrior;
        // The row after the flux rows. With a confidence of 0.286 and an estimate of 0.875 frames,
        // the reading is 0.286 * 0.875 + 0.714 * 2, about 1.68 frames.
        const auto* w = frameWeights + fluxFrames * numHidden;
        for (int h = 0; h < numHidden; ++h)
            frameSum[(size_t) h] += reading * w[h];
    }

    const auto* now = at (0);
    float loudest = now[0];
    for (int b = 1; b < bandsUsed; ++b)
        loudest = std::max (loudest, now[b]);

    // Only the rows up to bandsUsed are filled, and the later loops stop there too; the rest stays
    // uninitialised.
    alignas (32) float in[numBands][numLocalInputs];
    std::array<float, numBands> gate {}, boostRoom {};
    for (int b = 0; b < bandsUsed; ++b)
    {
        // At the lowest and highest band the missing neighbour is replaced by the band itself, so
        // the level difference to it is 0 there.
        const auto lo = std::max (0, b - 1), hi = std::min (bandsUsed - 1, b + 1);
        const auto l = now[b];
        auto* x = in[b];
        int n = 0;

        float recentMax = l;
        for (int j = 1; j <= historyFrames; ++j)
        {
            const auto past = at (-j)[b];
            // Past and future differences are both later minus earlier, so a positive input means
            // a rising level on either side. These come first in the row, which the swing
            // measurement below depends on.
            x[n++] = clip (l - past, -clipRange, clipRange);
            recentMax = std::max (recentMax, past);
        }
        float climb = 0.0f;
        for (int d = 1; d <= lookAheadFrames; ++d)
        {
            x[n++] = clip (at (d)[b] - l, -clipRange, clipRange);
            // The largest rise still ahead, measured from the leaving frame. It starts at 0, so a
            // band that only falls from here counts as no climb.
            climb = std::max (climb, at (d)[b] - l);
        }
        // Limits boosts only. A cut ahead of an onset stays possible in full, which is what lowers
        // the energy smeared in front of an attack.
        boostRoom[(size_t) b] = clip ((climbLocked - climb) / (climbLocked - climbFree), 0.0f, 1.0f);

        x[n++] = clip (now[lo] - l, -clipRange, clipRange);
        x[n++] = clip (now[hi] - l, -clipRange, clipRange);
        x[n++] = clip (now[lo] - at (-1)[lo], -clipRange, clipRange);
        x[n++] = clip (now[hi] - at (-1)[hi], -clipRange, clipRange);
        // Looks four frames back, so historyFrames must be at least 4.
        x[n++] = clip (now[lo] - at (-4)[lo], -clipRange, clipRange);
        x[n++] = clip (now[hi] - at (-4)[hi], -clipRange, clipRange);
        x[n++] = clip (l - recentMax, -clipRange, 0.0f);
        // Levels lie at most 13.8 under the frame's loudest band, so after the halving this input
        // runs from about -6.9 to 0.
        x[n++] = clip (l - loudest, -2.0f * clipRange, 0.0f) * 0.5f;
        // Tells the network which band it is working on, from -1 for the lowest to 1 for the
        // highest. It is scaled by numBands, not bandsUsed, so a band keeps the same value when a
        // layout has fewer bands. With this one, n must have reached numLocalInputs.
        x[n++] = -1.0f + 2.0f * (float) b / (float) (numBands - 1);

        // A band whose level has stayed within 1 dB over all the frames seen is a held tone,
        // left exactly as it is whatever the bands around it do; from 3 dB the regression has
        // its say in full.
        float swing = 0.0f;
        // Covers just the inputs that compare this band with itself over time. The neighbour
        // inputs after them are left out, so a steady band stays steady beside a moving one.
        for (int i = 0; i < historyFrames + lookAheadFrames; ++i)
            swing = std::max (swing, std::abs (x[i]));
        // Bands within 10 dB of the floor 60 dB under the loudest are mostly the window's leakage
        // of what is loud: left alone too.
        const auto depth = clip ((levelSpan + l - loudest) / 2.3f, 0.0f, 1.0f);
        // The product needs both factors. A swing of 0.46, or 2 dB, gives (0.46 - 0.23) / 0.46 =
        // 0.5; a band 12.65 under the loudest, or 55 dB, has a depth of 0.5 as well, so together
        // they let a quarter of the log gain through.
        gate[(size_t) b] = clip ((swing - steadyBelow) / (steadyFrom - steadyBelow), 0.0f, 1.0f) * depth;
    }

    // The hidden layer for all bands at once, so that the inner loops run over the hidden units.
    alignas (32) float hidden[numBands][numHidden];
    for (int b = 0; b < bandsUsed; ++b)
    {
        // A closed gate makes the result 1 whatever the network says, so the work is skipped. The
        // band's hidden row then stays unset and must not be read, which is why the output loop
        // below makes the same test.
        if (gate[(size_t) b] == 0.0f)
            continue;
        auto* acc = hidden[b];
        // Starts from the bias, flux and rise sums instead of adding them up again for every band.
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
            // Exactly 1, so held tones are not altered by rounding in the exponential.
            gains[b] = 1.0f;
            continue;
        }
        float z = outputBias;
        for (int h = 0; h < numHidden; ++h)
            z += hidden[b][h] * outputWeights[h];

        // With the gate open, a large positive z and a boostRoom of 0.5, this is 0.7, a gain of
        // about 2 or 6 dB. A large negative z gives -2.5 whatever the boostRoom.
        const auto logGain = gate[(size_t) b] * fastTanh (z) * (z > 0.0f ? maxBoost * boostRoom[(size_t) b] : maxCut);
        // The amount scales the logarithm, so the change in dB grows in proportion to it: at 0.5 a
        // full cut is exp (-1.25), about 0.29 or -11 dB, half the -22 dB of an amount of 1.
        gains[b] = std::exp (amount * logGain);
    }
}

// Looks for a clear onset peak in each band, measures how many frames its rise took, counts it in
// a fading histogram with bins a quarter of a frame wide, and reads the estimate and confidence
// off that histogram. It runs once per frame, after that frame's levels are stored, because the
// fading counts calls.
void TransientRestorer::followRises (Channel& channel) const noexcept
{
    for (auto& r : channel.rises)
        r *= riseKeep;

    // The candidate peak is lookAheadFrames old, so that the frames after it show it is one.
    if (framesSeen >= levelFrames)
    {
        auto level = [&channel, this] (int back, int band)   // back: frames before the newest
        {
            // Waiting until levelFrames frames have come means that every slot holds real music
            // and the number cannot be negative, so a plain remainder is enough. A look-back of
            // levelFrames or more would wrap onto newer frames, so the ring must be longer than
            // lookAheadFrames + riseBack.
            const auto number = framesSeen - 1 - back;
            return channel.levels[(size_t) (number % levelFrames)][(size_t) band];
        };
        // The test below reads two frames after the candidate, so the look-ahead must be at least
        // 2.
        const auto p = lookAheadFrames;
        float loudest = level (p, 0);
        for (int b = 1; b < bandsUsed; ++b)
            loudest = std::max (loudest, level (p, b));

        for (int b = 0; b < bandsUsed; ++b)
        {
            const auto peak = level (p, b);
            // A larger back is an older frame. Equality is allowed with the frame before but not
            // with the one after, so a flat top is counted once, at its last frame. Peaks far
            // under the loudest band at that moment are left out.
            if (! (peak >= level (p + 1, b) && peak > level (p - 1, b) && peak >= level (p - 2, b)
                   && peak >= loudest - riseLoud))
                continue;
            float lowest = peak;
            for (int k = 1; k <= riseBack; ++k)
                lowest = std::min (lowest, level (p + k, b));
            // Besides leaving out shallow rises, this guarantees that the search below ends: some
            // frame within riseBack lies 6.9 or more under the peak, and so under the 4.6 it looks
            // for.
            if (lowest > peak - riseDeep)
                continue;

            const auto from = peak - riseFrom;
            int k = 1;
            while (level (p + k, b) > from)
                ++k;
            // The two frames on either side of the crossing: a is at or under the threshold and c
            // is above it, so c - a is greater than 0.
            const auto a = level (p + k, b), c = level (p + k - 1, b);
            // Take a peak at 0 with -0.3, -2 and -8 before it, going back. The threshold -4.6 is
            // passed at k = 3, so the length is 2 + 2.6 / 6, about 2.43 frames.
            auto length = (float) (k - 1) + (c - from) / (c - a);
            // Frames next to the peak that are already within 3 dB of it belong to the top, not to
            // the rise. In the same example -0.3 is one such frame, which leaves 1.43 frames. The
            // loop stops before k, so the length stays above 0.
            int j = 0;
            while (j < k && level (p + j + 1, b) > peak - riseTo)
                ++j;
            length -= (float) j;
            // Quarter-frame steps: 1.43 frames fall into bin 5. The last bin collects every rise
            // that is longer than the histogram covers.
            const auto bin = std::min (riseBins - 1, std::max (0, (int) (length * 4.0f)));
            channel.rises[(size_t) bin] += 1.0f;
        }
    }

    float total = 0.0f;
    for (auto r : channel.rises)
        total += r;
    // A single onset with nothing after it fades to this point in about 13,800 frames. The
    // estimate then goes back to the prior, as after a reset.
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
    // Ends at the last bin at the latest, so i stays a valid index even if rounding keeps the sum
    // just short of the target.
    for (; i < riseBins - 1; ++i)
    {
        if (cumulative + channel.rises[(size_t) i] >= target)
            break;
        cumulative += channel.rises[(size_t) i];
    }
    // Places the quantile inside the bin in proportion and converts quarters back to frames. With
    // 4 onsets in bin 3 and 4 in higher bins the target is 2, so the estimate is (3 + 2 / 4) / 4 =
    // 0.875 frames. The small minimum prevents a division by an empty bin.
    channel.riseEstimate = ((float) i + (target - cumulative) / std::max (channel.rises[(size_t) i], 1.0e-9f)) / 4.0f;
    // Grows toward 1 but does not reach it: 8 onsets give 8 / 28, about 0.286. Because the counts
    // fade, it also sinks again when no clear onsets come.
    channel.riseConfidence = total / (total + riseHalf);
}

// Replaces the frame's bins with those of lookAheadFrames frames ago, with the band gains applied
// unless the amount is 0. The first lookAheadFrames calls return the zeros that reset left in the
// delay. It must be called for every frame, also at an amount of 0, or the delay and the look-back
// would lose their place in time.
void TransientRestorer::processFrame (SpectralFrame& frame) noexcept
{
    const auto used = std::min (frame.numChannels, (int) channels.size());
    const auto slots = lookAheadFrames + 1;
    const auto inSlot = (size_t) (framesSeen % slots);
    // The slot after the newest is the oldest in the ring. With three slots, frame 7 goes into
    // slot 1, and slot 2 still holds frame 5, taken in two frames earlier.
    const auto outSlot = (size_t) ((framesSeen + 1) % slots);   // the frame taken in lookAheadFrames ago
    // Advanced after the delay slots are chosen and before the helpers run, which expect the
    // newest frame to be framesSeen - 1.
    ++framesSeen;

    const auto levelSlot = (size_t) ((framesSeen - 1) % levelFrames);
    // levelFrames is added so that the first frame, where framesSeen - 2 is -1, finds the last
    // slot. That slot holds silence, so the first frame's flux is its whole rise from the floor.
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
        // Falling bands add nothing, so a decay does not cancel an onset in another band. Dividing
        // by bandsUsed keeps the value comparable between layouts with different numbers of bands.
        channel.flux[fluxSlot] = rise / (float) bandsUsed;
        followRises (channel);

        auto* incoming = channel.delayed.data() + inSlot * (size_t) numBins;
        auto* leaving = channel.delayed.data() + outSlot * (size_t) numBins;
        // The new bins must be saved before the next line overwrites them in place.
        std::memcpy (incoming, bins, sizeof (std::complex<float>) * (size_t) numBins);
        std::memcpy (bins, leaving, sizeof (std::complex<float>) * (size_t) numBins);

        // Comes after the copies, so an amount of 0 gives the delayed frame unchanged and with the
        // same latency, and the followers are up to date when the amount rises again.
        if (frame.amount == 0.0f)
            continue;

        // One place more than the bands, so that the entry written after the last used band fits
        // when all of them are in use.
        std::array<float, numBands + 1> gains {};
        bandGains (channel, frame.amount, gains.data());
        // With two or more bands, binBand ends at bandsUsed - 2 and this entry is not reached.
        // With a single band every bin reads gains[1], which must then equal gains[0].
        gains[(size_t) bandsUsed] = gains[(size_t) bandsUsed - 1];

        for (int k = 0; k < numBins; ++k)
        {
            const auto b = (size_t) binBand[(size_t) k];
            const auto w = binWeight[(size_t) k];
            // The gain is real, so the phase of each bin is kept. With a weight of 0.25 between
            // gains of 1 and 2, the bin is multiplied by 1.25.
            bins[k] *= gains[b] + w * (gains[b + 1] - gains[b]);
        }
    }
}

} // namespace quorvane::studio
