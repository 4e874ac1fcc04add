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

    // BEGIN WEIGHTS
    // The regression's weights, as fitted by bench/transient/model.py and written by export.py:
    // one row of numHidden per input, the inputs' normalisation folded in.
    constexpr float inputWeights[] = {
        0.429256052f, 0.249406204f, 0.547041535f, -1.2432797f, 0.0622156709f, 0.264778674f, -0.142637148f, 0.256194741f,
        0.105344981f, -0.206223711f, 0.0380526744f, 0.156679362f, -0.0642529801f, 0.192790538f, -0.198432565f, -0.108732834f,
        -0.219384179f, 0.659985185f, -0.402811557f, 0.110329792f, 0.191313624f, -0.0693062991f, 0.322360098f, 0.0119007202f,
        0.0250396207f, -0.547047257f, -0.159500718f, -0.212750912f, -0.305733949f, 0.424904317f, -0.213777438f, 0.00535965525f,
        -0.0978066176f, -0.124300912f, 0.0730618611f, 0.13097474f, -0.0588210374f, 0.0584428161f, 0.228807852f, -0.242273331f,
        -0.105594084f, -0.321846992f, -0.0227109529f, 0.112798691f, 0.108154409f, 0.202865779f, 0.014010136f, 0.134953082f,
        -0.0814180672f, 0.206742793f, 0.00838895887f, 0.0676613823f, 0.0292578042f, 0.0456402339f, -0.317484826f, -0.0601323657f,
        0.0407148376f, 0.0917712077f, 0.00836357288f, 0.161647841f, -0.0379138291f, -0.139766857f, 0.135732144f, -0.0890825391f,
        -0.0793002695f, -0.25246492f, 0.049170319f, 0.271803498f, -0.15905261f, 0.0748131126f, 0.102884851f, -0.390873045f,
        0.112489052f, -0.231012315f, 0.0217923131f, -0.00985125173f, -0.0990517959f, 0.116535671f, 0.160139799f, 0.0745781064f,
        0.107375972f, 0.279955328f, 0.150791124f, -0.01949572f, 0.209569007f, 0.115490571f, -0.0703352541f, 0.068999432f,
        -0.0216348171f, 0.09065184f, 0.124625996f, -0.051837869f, 0.112082615f, -0.259501189f, 0.0113838138f, 0.348678857f,
        0.00484146504f, -0.00266715395f, -0.213281453f, 0.231082067f, 0.155703112f, -0.101800248f, -0.0970974639f, 0.0095257042f,
        0.199017018f, 0.0383541957f, 0.0201527849f, -0.112672858f, 0.0264432952f, 0.275502414f, 0.0547386184f, -0.0939101577f,
        -0.0942328945f, -0.0745543689f, 0.116626903f, 0.0319099501f, 0.0975180492f, -0.14391391f, -0.0403767489f, 0.148109838f,
        -0.0262331348f, 0.0607855693f, 0.0852851495f, -0.115289308f, -0.0608582534f, -0.285681278f, -0.00673553953f, -0.126147985f,
        0.109960958f, 0.213864177f, -0.0033147668f, 0.164243594f, 0.0425767004f, -0.0299991705f, -0.00277104625f, 0.13939184f,
        0.204947665f, 0.00746279256f, 0.0149140526f, 0.0333100371f, 0.0648567602f, -0.0773721039f, 0.113850296f, -0.161512822f,
        0.0820675716f, -0.0429068096f, 0.187736854f, -0.107293725f, -0.0787090212f, -0.0635847375f, 0.0634864867f, 0.065488711f,
        -0.031523224f, -0.0104736714f, -0.130067915f, -0.077334255f, 0.120128252f, 0.0243900698f, 0.0408813432f, -0.0247872807f,
        0.0505291708f, -0.050262671f, 0.138890743f, 0.115306735f, 0.269324005f, 0.0179720335f, 0.0799143165f, -0.111627243f,
        0.117275886f, -0.0831228048f, 0.0502037108f, -0.0283271261f, -0.0162559543f, 0.0436305404f, 0.0303877201f, -0.069221966f,
        -0.0675216615f, -0.112024099f, 0.130817771f, -0.0165155549f, -0.119931869f, -0.0451013856f, 0.0562797524f, -0.0122195994f,
        0.028730372f, 0.0328490175f, -0.0100546135f, 0.0582091771f, -0.0691434741f, -0.101021357f, -0.112633757f, -0.0425576083f,
        -0.0717333183f, 0.0486022569f, 0.1171607f, -0.109448105f, 0.193246469f, 0.122437812f, -0.0270728525f, -0.0623245947f,
        0.117692277f, 0.0506247208f, 0.0504541136f, 0.0176120661f, -0.0325135402f, -0.0819785744f, -0.00687497715f, -0.132574856f,
        -0.0286104903f, 0.10108193f, 0.174139187f, 0.0867550597f, -0.0417009257f, 0.0240672883f, 0.0611703172f, 0.0856777579f,
        -0.0117132328f, -0.0393464155f, -0.00921888556f, 0.0777898654f, 0.0198094249f, -0.0735038444f, 0.073618114f, -0.0531526022f,
        0.0103891511f, 0.0117291464f, 0.0412398241f, -0.0358189419f, 0.20065783f, -0.0870323628f, -0.0235483013f, -0.012056699f,
        0.146950305f, 0.00299668708f, -0.0993060172f, 0.0750437826f, -0.114675194f, -0.0267385747f, -0.0343240835f, 0.0826994851f,
        0.000608525588f, 0.080777213f, 0.204200596f, 0.0771037564f, -0.056242492f, -0.138164535f, 0.0598298125f, -0.0178994928f,
        -0.0124772573f, -0.066010505f, 0.021848429f, 0.033694949f, 0.0826236531f, -0.0816698149f, -0.046241302f, 0.105875507f,
        -0.0642014444f, 0.0520826243f, 0.0579026751f, -0.0676350072f, 0.0341299772f, -0.0814415216f, 0.0295426771f, 0.0501242317f,
        0.156080559f, 0.0231178757f, -0.0353700072f, -0.0386794694f, 0.136816949f, 0.0657793358f, 0.0291086826f, 0.0251527894f,
        0.0349670313f, 0.017189052f, 0.0854221433f, 0.0783595592f, -0.0311230905f, -0.100706235f, 0.117100798f, 0.0902999863f,
        0.00895934179f, -0.177843884f, -0.0651251376f, -0.0350386612f, 0.0130261108f, -0.107998066f, 0.0152603015f, 0.00522625819f,
        0.0128522739f, 0.0888133273f, 0.0416052379f, -0.0117280977f, 0.38370055f, 0.0315368064f, -0.0396889858f, 0.0357769281f,
        0.195087418f, -0.0870688409f, 0.0820981264f, -0.0289910175f, -0.0535839684f, 0.0240434017f, 0.103239812f, 0.00292549608f,
        -0.0161357038f, -0.0415132605f, 0.0857141018f, 0.0575759374f, 0.0260963589f, 0.00456071086f, 0.133494318f, 0.00989233516f,
        0.0281874444f, -0.131614119f, -0.0221591219f, 0.0392001085f, -0.0727628917f, -0.0782255679f, 0.03734909f, 0.0145116244f,
        -0.0606638603f, -0.0644934177f, 0.0676922798f, 0.147159919f, -0.0282689575f, -0.0363089815f, 0.0219517034f, 0.169523194f,
        0.0344346538f, -0.0011093322f, -0.0357297994f, 0.0646373108f, 0.0251247846f, -0.122322932f, 0.155089468f, -0.0226308443f,
        0.0579830818f, -0.00179476652f, 0.0799339041f, 0.0461837426f, 0.0193014983f, 0.0365970209f, 0.0313822925f, 0.0388167426f,
        -0.0126018953f, -0.0390979536f, 0.0206496287f, -0.0616871528f, 0.0305558033f, 0.0685713515f, 0.0129789049f, 0.0218582284f,
        0.0372656025f, 0.0130040506f, 0.000517302484f, -0.062882401f, 0.0375168733f, 0.0855814368f, -0.0418220237f, 0.17128472f,
        0.081099838f, 0.0162342507f, -0.0114935292f, -0.0554671325f, -0.000232132501f, -0.0782238171f, 0.0365280025f, -0.0141572515f,
        -0.0136401858f, -0.0706474185f, -0.0316313766f, 0.0463197231f, 0.0564012863f, 0.000610937132f, -0.0467670038f, 0.103476688f,
        0.0144824143f, 0.0662165731f, 0.0364730358f, 0.010692846f, -0.0291939713f, 0.0229025204f, -0.0444409326f, -0.0393650047f,
        -0.0333260931f, 0.0123231038f, -0.0618831329f, 0.0195388421f, 0.0241914708f, -0.00131162105f, 0.0369192809f, 0.0283197649f,
        0.0638608709f, 0.0506495386f, -0.0045768558f, 0.0322188549f, 0.0572913028f, -0.147939444f, 0.083613351f, -0.0668156594f,
        -0.0523874424f, -0.00346336677f, 0.0422246382f, 0.00445517479f, -0.0779253468f, 0.106107406f, -0.127230689f, 0.0964146331f,
        0.038640108f, 0.056431625f, 0.0369243212f, -0.00242795516f, -0.00710450485f, -0.0580932349f, 0.0300063435f, 0.122837715f,
        0.0492341481f, -0.0131013896f, -0.109459125f, 0.00639104145f, 0.00969955511f, -0.00815577991f, -0.0602229014f, 0.00378946052f,
        0.0234057065f, -0.02344466f, 0.0108791143f, -0.0158161968f, 0.0201008618f, 0.0232177824f, 0.0458678044f, 0.0550147258f,
        -0.0319824852f, -0.00771645177f, -0.0277348328f, -0.00381215871f, -0.0072933347f, -0.0199059788f, -0.0754604638f, -0.080547139f,
        -0.0127501749f, 0.101230159f, 0.0357081927f, 0.0147977639f, 0.0234373622f, 0.0163775757f, -0.0353532881f, -0.0805233568f,
        0.00959741324f, -0.00766931754f, -0.0184304398f, 0.00524942763f, 0.0282536596f, -0.0515859127f, 0.0284050461f, 0.0526704118f,
        -0.0827646852f, -0.0228186902f, -0.0332084298f, -0.0616387948f, -0.119727105f, 0.0418610349f, -0.0424553938f, 0.0340065621f,
        -0.0126836933f, -0.0321628265f, 0.0608228743f, 0.0307193883f, 0.030141389f, 0.000750895706f, -0.0581193678f, -0.120876722f,
        -0.107169807f, 0.0555189326f, 0.0773083717f, 0.0201884154f, -0.00175236922f, -0.0118275536f, -0.0543066971f, -0.0393402837f,
        -0.0509097949f, -0.0473443195f, -0.0747438446f, 0.0194381289f, -0.0936366022f, 0.0105980048f, -0.0125621734f, 0.0352078415f,
        -0.0808355808f, -0.0363708474f, 0.0259285513f, -0.00894845277f, 0.073987253f, 0.0779186338f, -0.263661474f, -0.0606847033f,
        0.195668831f, 0.0157855265f, 0.0029439826f, -0.0945836902f, 0.0165131371f, -0.0349979363f, -0.0570855513f, -0.210813507f,
        0.0521917231f, 0.079489015f, 0.0156884622f, 0.0843428895f, -0.0295624472f, -0.123269953f, 0.0950885937f, 0.0161300562f,
        0.36426428f, 0.114681251f, 0.404103875f, -0.134133607f, 0.115543693f, -0.100393824f, -0.0744082853f, 0.0934270695f,
        0.504347205f, -0.318434775f, 0.0799920708f, 0.227878079f, 0.0443755277f, 0.55647105f, 0.174780324f, -0.0233206656f,
        -0.156661719f, 0.0564043708f, 0.036215011f, -0.0628802702f, 0.00221115863f, -0.194935486f, 0.173526064f, 0.0239110682f,
        -0.0299546309f, 0.0918790698f, 0.0979264006f, 0.0300584864f, -0.191186309f, -0.155942634f, -0.0664504245f, 0.233213395f,
        -0.379806876f, -0.0766300634f, -0.00136916444f, -0.408047587f, 0.109716058f, -0.0264014602f, -0.0133440131f, -0.854305327f,
        0.340492576f, 0.0365371928f, -0.0469296724f, 0.145825669f, -0.0908463895f, 0.00750459032f, 0.583175898f, -0.447046727f,
        0.269767135f, -0.922305167f, 0.678164363f, -0.0927208588f, 0.114844389f, 0.064296551f, -0.334369987f, 0.145288587f,
        -0.045078814f, -0.347460806f, 0.0927578136f, -0.0908698291f, 0.98273629f, -0.638755798f, 0.0782609358f, -0.0724361688f,
        -0.0648665577f, 0.0110292807f, -0.0441101566f, 0.076116018f, -0.0198313612f, 0.161303326f, -0.0144622289f, 0.0384311862f,
        0.0154537819f, -0.0681837574f, -0.00435838103f, 0.00811197516f, 0.0379695036f, 0.0342369117f, -0.0120478813f, 0.00888802018f,
        -0.02760203f, 0.0983262733f, -0.00811427645f, 0.0160781499f, -0.0125675546f, 0.0293708723f, -0.00728631252f, -0.0961097032f,
        -0.00610985514f, 0.0697643608f, -0.00703554694f, 0.0411529243f, -0.0730324239f, -0.0297452156f, 0.00601412263f, 0.027300993f,
        -0.0437563434f, -0.0356672667f, 0.03609512f, 0.0250323005f, -0.012310694f, -0.00759521266f, 0.00839986466f, -0.00727137504f,
        0.0397207886f, -0.0799532831f, -0.00460987585f, 0.00249378895f, -0.010158333f, 0.00429349625f, -0.0625178292f, -0.0236301422f,
        -0.0865177959f, 0.0663732961f, -0.0239032544f, 0.0184331723f, -0.0160548836f, 0.00697086845f, 0.0614605173f, 0.00177351595f,
        0.010484363f, 0.0275196005f, -0.122675799f, -0.0458519645f, -0.0108716097f, 0.0289206319f, -0.0364902057f, 0.0219642874f,
        0.297703236f, -0.0138526363f, 0.0407569371f, 0.0281827245f, 0.0497689955f, 0.209199861f, 0.0453558341f, -0.0383337587f,
        0.0625482053f, -0.253059328f, 0.00412977021f, 0.0566554144f, -0.0650399253f, -0.0518475324f, -0.0350312069f, 0.191221833f,
        -0.0363647565f, -0.226139516f, -0.0316207521f, 0.0186459273f, 0.0300844014f, -0.078373313f, 0.0528377183f, 0.0891362429f,
        -0.045803532f, 0.177602157f, 0.119362473f, -0.0805796608f, 0.012676036f, -0.038774725f, 0.00803197548f, 0.0400576517f,
        0.470207334f, 0.194298133f, 0.0855074227f, -0.403576553f, 0.00574182812f, -0.101319313f, 0.0743866265f, 0.148658663f,
        0.106324941f, -0.101002261f, 0.0399909392f, -0.0575719401f, -0.0390771888f, -0.0423346795f, 0.143167809f, 0.0282974951f,
        0.0482082479f, 0.367092192f, -0.132266432f, 0.0579098538f, -0.0364121906f, -0.0178674459f, 0.158253059f, -0.039801769f,
        -0.0580716878f, -0.260131121f, -0.163712114f, 0.148360744f, -0.0240405835f, -0.0428986438f, -0.0228433553f, -0.0373495966f,
        0.24820824f, 0.0200816114f, 0.0763112307f, -0.254345447f, -0.0615522079f, 0.360805213f, -0.0905970484f, -0.0950285122f,
        0.0811651722f, 0.0161767639f, -0.0172993597f, -0.064760536f, -8.84075635e-05f, -0.0188535061f, 0.122044377f, 0.113540135f,
        0.00421424583f, 0.0832739472f, 0.0423872098f, 0.0304255262f, 0.0255702082f, 0.0680850446f, -0.0272373818f, 0.132967308f,
        0.0818087161f, -0.107711889f, -0.046259664f, 0.0861939862f, 0.129382133f, 0.114151448f, -0.0444964617f, 0.00611196831f,
        -0.143285841f, 0.0157399252f, -0.121073894f, 0.0686001107f, 0.0401370674f, -0.0132677723f, 0.0482732579f, -0.0124035617f,
        0.121388309f, 0.110474579f, -0.0204755645f, 0.032466922f, -0.000161751392f, -0.168306351f, -0.0879161954f, 0.281419486f,
        0.0382471904f, 0.191238016f, 0.077859804f, 0.176252171f, -0.0287035219f, 0.00899807457f, -0.00396677386f, -0.00261354866f,
        -0.0369724296f, 0.165729895f, 0.108945347f, 0.0597225279f, -0.100412361f, -0.152956739f, 0.0198667943f, 0.0505928807f,
        0.081263341f, -0.0349600837f, 0.00462314533f, 0.459467858f, -0.56746906f, 0.121917672f, 0.108223908f, -0.24415125f,
        -0.521098077f, 0.0680407137f, -0.047272969f, 0.0996984467f, -0.0157095641f, 0.137966737f, -0.116538279f, 0.0914752036f,
        0.153118387f, 0.00541034434f, -0.228513643f, -0.267000973f, 0.109801002f, 0.103524186f, -0.076465182f, 0.0408235937f,
        0.123793192f, -0.17424117f, 0.0830658898f, 0.187216654f, 0.0909515545f, 0.144230932f, -0.0229511168f, -0.00474154856f,
        -0.125290737f, 0.281463504f, 0.0604097694f, -0.0243055131f, 0.0302786194f, 0.0142817488f, 0.0461299121f, 0.0502940156f,
        -0.266934752f, -0.110940352f, -0.0345158949f, -0.015724957f, 0.014834079f, -0.0713295639f, -0.136237949f, -0.0219323114f,
        0.109540679f, 0.0735123008f, -0.170933425f, -0.263934225f, 0.00588627951f, 0.000301696738f, 0.0699042305f, -0.219230413f,
        0.0382244699f, 0.0258536469f, -0.0105146253f, -0.0560826175f, -0.148246452f, 0.025383031f, -0.0543240756f, 0.0813539624f,
        0.651433706f, -0.23378621f, 0.732708156f, 0.364592671f, 0.16015549f, 0.847526073f, 0.496477634f, -0.11989896f,
        0.671065092f, -1.6646055f, -0.137698635f, -0.0574462675f, 0.131630346f, -0.223335788f, 0.121319503f, 0.105461501f,
        -0.326035857f, 0.2627002f, -0.0277948771f, 0.739868879f, 0.0450539701f, 0.0183205791f, -0.0283300225f, 0.423422366f,
        -0.00659580622f, -0.6278947f, 0.0503810681f, 0.0139837293f, 0.383585811f, -0.253878951f, -0.21365203f, 0.212771118f };
    constexpr float frameWeights[] = {
        -0.281935483f, 0.223920435f, -1.30616891f, 0.169569433f, -2.74235034f, -0.515905797f, -0.445571691f, -2.9942379f,
        -2.45575428f, 0.316846013f, -0.161857784f, 0.894085467f, 0.00976016838f, -1.7590313f, -0.425175488f, 0.705555677f,
        7.1734786f, 0.174675331f, 0.0134030012f, -2.82964253f, -0.174663588f, -1.02940118f, -4.32254744f, 0.0494447798f,
        -0.23373358f, 0.224430084f, 2.32736969f, 3.78977609f, 2.57783604f, -5.12849426f, -0.55017823f, -0.353151351f,
        -0.210402891f, 1.00455189f, -1.34853423f, -1.32833612f, -1.35257697f, -0.745408714f, 0.23124522f, -3.24724364f,
        -0.77897203f, 0.329921722f, 0.113186568f, 0.758841932f, 0.21599865f, 1.7669611f, 0.620358288f, 0.0898092017f,
        4.24270964f, 0.143843561f, -0.1220164f, -1.13116908f, -0.251921207f, -1.81686842f, -2.55531168f, -0.381090254f,
        -0.0742811263f, -0.0351609997f, 0.421408832f, 3.41579509f, 3.03033948f, -2.99483728f, -0.194103315f, -0.367068768f,
        -0.717666566f, 2.62541366f, -0.155845299f, -0.525691032f, 0.124743089f, 0.0563946255f, 0.331808269f, -0.366732955f,
        0.568526924f, 0.119543441f, -0.218972191f, -0.374747485f, -0.852770925f, -0.58209759f, 0.0280119665f, -0.212923706f,
        0.898989797f, -0.732055783f, -0.733600438f, 1.08044434f, -0.0492428429f, 0.349972874f, 0.191678971f, 0.592064023f,
        0.970322549f, -1.15147698f, -1.90380847f, 1.19981098f, 1.09023321f, -0.913205802f, -0.198145971f, 0.294705838f,
        0.148164436f, 0.110525906f, 0.716346622f, -0.4837735f, -0.324193567f, -0.321703315f, -0.258332819f, -0.0881865919f,
        0.178437978f, -1.39116359f, 0.0761456713f, -0.100149773f, -0.436804026f, -0.313138485f, 0.12992993f, -0.254084527f,
        -1.13959932f, -0.796484053f, -1.28931761f, 0.741666794f, -0.00831671245f, 0.125758946f, 0.422687292f, 0.387351155f,
        -0.464478552f, -1.24845648f, -1.85461628f, -1.39889145f, 1.36597455f, 0.643520117f, 0.0243640207f, -0.395401865f,
        0.64910543f, -1.26817834f, -1.11614799f, -0.454061896f, -0.280752271f, -0.31752497f, -0.221610785f, -0.922398865f,
        0.505212069f, 0.209815368f, -0.115418158f, 0.0715724677f, 0.205972731f, -0.136870757f, 0.363275379f, -0.22813046f,
        0.318896323f, -0.0241303816f, -1.3495059f, 0.777391136f, -0.195629507f, 0.074549824f, 0.0280378144f, 0.23429437f,
        0.0178767126f, -0.581671298f, 0.782814801f, -1.65362477f, 1.28618646f, 1.41937983f, -0.133542746f, -0.358778208f,
        -0.600201666f, -0.499334812f, -0.0350600705f, -0.882139206f, -0.100922361f, -0.214879483f, 0.585235834f, -0.000693853013f,
        0.625481129f, -0.243349209f, 0.0243053827f, 0.216679677f, -0.0147867417f, 0.946906745f, 0.435984612f, -0.0875672251f,
        -1.00810742f, -0.283923179f, -1.58661449f, 1.32754886f, -0.130201161f, 1.75728726f, -0.0361058302f, 0.568378508f,
        0.0232025553f, -0.645565808f, 2.90918255f, -1.19221401f, -0.414634079f, -0.207448825f, 0.0826690644f, -0.0388945751f,
        0.480967551f, -1.6558913f, -0.558360219f, 0.342562199f, -0.357302994f, 0.384702712f, -0.199610412f, 0.48106119f,
        0.619728208f, -0.45370096f, 0.00177370303f, 0.0812562406f, -0.437767148f, 0.679367006f, 0.299945265f, 1.06519723f,
        0.261603504f, -0.123743214f, -0.956676781f, -2.01624632f, 0.428737104f, -0.641087353f, -0.172736436f, 0.0712669417f,
        -0.0399235003f, -0.198517546f, 0.447462171f, -1.14202583f, -0.146477699f, 0.883145154f, -0.00149017945f, 0.0797887817f,
        -0.282247335f, -0.948569775f, -0.563799381f, 0.978044629f, -0.303670794f, 0.0902782977f, 0.259912968f, -0.235077083f,
        1.16415584f, -0.493754268f, -0.0621448793f, -0.120620452f, 0.441771924f, 0.228549197f, 0.228781685f, -0.0901668146f,
        -0.769847989f, -0.215552181f, -0.884025633f, -1.69373775f, 0.0900595337f, -0.720981896f, 0.102980681f, -2.70874286f,
        -0.0469337329f, -0.0691921711f, -1.28629124f, -0.971405804f, 0.0482025072f, 0.420882821f, -0.00716175558f, -0.0804726481f,
        0.796492159f, 2.53254843f, -0.274353981f, -0.562728405f, 0.359783888f, -0.50064832f, -0.138035655f, 0.0315778777f,
        -0.0411949456f, 0.315521449f, 0.0520761162f, 0.437740177f, -0.0823277161f, -0.194975972f, -2.16406965f, -0.350278944f,
        -0.239138633f, -0.0512692183f, -0.644054651f, -0.511852384f, 0.0119912568f, -0.0448949151f, -0.201681003f, 0.596027672f,
        0.019086292f, -0.352317423f, 0.259565413f, -0.671702921f, 0.0187833626f, 0.489908934f, -0.0394917652f, 0.0474042706f,
        -0.205608159f, 1.62974358f, -0.23381798f, -0.0598379932f, 0.0724269897f, 0.484120548f, -0.316621035f, -0.121103749f,
        -1.74844623f, -0.381698817f, -0.0173103493f, -0.781235158f, 0.170031756f, 1.38357615f, -0.512922049f, 0.883696914f,
        -0.557388127f, -0.0646386147f, -0.72707665f, -0.407660097f, 0.33179304f, 0.151150391f, -0.564905345f, 0.0917123333f,
        -0.11497625f, 1.60855901f, -0.685528636f, 1.64191139f, -0.00361757795f, -0.33239305f, 0.0471593477f, -0.109816521f,
        0.0039687003f, 1.05873716f, 0.351134479f, -0.0442079641f, 0.925169587f, -0.534537315f, -0.0529265888f, 0.213291556f,
        0.2189596f, 0.0676215813f, -0.0558592528f, -0.418520242f, 0.206483722f, 1.731305f, 0.236158818f, 0.178645968f,
        1.38357019f, 0.0324608088f, -0.210705996f, -1.06446338f, -0.331747264f, 0.0273400638f, 0.565079927f, -0.430942595f,
        -0.0630370006f, 0.501314044f, 1.26630628f, 1.23109806f, 0.0611569248f, 0.364216059f, -0.0482527055f, -0.113704115f };
    constexpr float hiddenBias[] = {
        -0.274908811f, 0.858715773f, 1.25381923f, 1.01909494f, 0.124447882f, 0.849225402f, 0.423162133f, 1.57491624f,
        -2.50068617f, -0.456059635f, -0.0295785517f, 0.0219915062f, 0.119792849f, -0.747105718f, -2.29196382f, -0.119654208f,
        -0.46879518f, 0.954122484f, 0.200766683f, -1.19971168f, 0.00909759477f, 0.37925303f, 1.27220798f, -2.28122234f,
        0.119192183f, 0.278244853f, -0.164288402f, -0.342225015f, -2.2295692f, 0.924735785f, -0.0316337347f, 0.513172805f };
    constexpr float outputWeights[] = {
        0.0197617132f, -0.0368681177f, 0.0298253391f, 0.0234839004f, 0.0369362645f, 0.00995874219f, 0.00577369891f, 0.0345601477f,
        0.0300949682f, 0.0379718691f, -0.000119164353f, 0.0160301775f, -0.00721685728f, 0.0270060785f, -0.0443399101f, 0.010221119f,
        0.0391946398f, 0.0161501598f, -0.0336475372f, 0.057090424f, 0.00179516047f, 0.0252377708f, -0.0312173683f, -0.0593387149f,
        0.00016174202f, 0.0174817909f, -0.0326477177f, -0.038278088f, 0.0476021282f, -0.0363808013f, -0.00032010561f, -0.00622767443f };
    constexpr float outputBias = 0.028345393f;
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
    std::array<const float*, levelFrames> frames {};   // frames[historyFrames + d]: the frame d after the one leaving
    for (int i = 0; i < levelFrames; ++i)
    {
        const auto number = newest - lookAheadFrames - historyFrames + i;
        frames[(size_t) i] = channel.levels[(size_t) (((number % levelFrames) + levelFrames) % levelFrames)].data();
    }
    auto at = [&frames] (int offset) { return frames[(size_t) (historyFrames + offset)]; };

    // What the whole frame shows, the same for every band: the spectral flux around it.
    std::array<float, numHidden> frameSum {};
    std::copy (hiddenBias, hiddenBias + numHidden, frameSum.begin());
    for (int i = 0; i < numFrameInputs; ++i)
    {
        const auto number = newest - i;
        const auto x = channel.flux[(size_t) (((number % fluxFrames) + fluxFrames) % fluxFrames)];
        const auto* w = frameWeights + i * numHidden;
        for (int h = 0; h < numHidden; ++h)
            frameSum[(size_t) h] += x * w[h];
    }

    const auto* now = at (0);
    float loudest = now[0];
    for (int b = 1; b < bandsUsed; ++b)
        loudest = std::max (loudest, now[b]);

    alignas (32) float in[numBands][numLocalInputs];
    std::array<float, numBands> gate {};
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
        for (int d = 1; d <= lookAheadFrames; ++d)
            x[n++] = clip (at (d)[b] - l, -clipRange, clipRange);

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

        const auto logGain = gate[(size_t) b] * fastTanh (z) * (z > 0.0f ? maxBoost : maxCut);
        gains[b] = std::exp (amount * logGain);
    }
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
